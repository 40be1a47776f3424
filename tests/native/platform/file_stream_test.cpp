// A written file's checked end: FlushAndClose tells a flush or a close that
// fails with the system's text (the first failure when both do), and the
// file is closed in every case.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_stream.h"
#include "platform/files.h"
#include "tests/standins/file_hooks.h"

namespace {

struct CloseCase {
  const char* name;
  int flushFault, closeFault;  // errno values the file layer is made to meet; 0: none
  bool closed;
  const char* error;
};

const CloseCase kCloseCases[] = {
    {"BothGood", 0, 0, true, ""},
    {"FlushFails", EIO, 0, false, "Input/output error"},
    {"CloseFails", 0, ENOSPC, false, "No space left on device"},
    {"BothFailTheFlushIsTold", EIO, ENOSPC, false, "Input/output error"},
};

class FlushAndClose : public ::testing::TestWithParam<CloseCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/arkburn-stream-XXXXXX";
    folder = mkdtemp(pattern);
    native = folder + "/x.bin";
  }
  void TearDown() override {
    standin::SetCallHook(nullptr);
    std::remove(native.c_str());
    rmdir(folder.c_str());
  }
  std::string folder, native;
};

TEST_P(FlushAndClose, TellsTheFirstFailureAndClosesTheFile) {
  const CloseCase& c = GetParam();
  std::string error;
  std::unique_ptr<TFileStream> file = TFileStream::Open(platform::SystemPathFromNative(native), fmCreate, &error);
  ASSERT_TRUE(file) << error;
  ASSERT_EQ(file->Write("backup", 6), 6);
  const platform::FileHandle handle = file->Handle;
  unsigned flushes = 0, closes = 0;
  standin::SetCallHook([&](standin::FileCall call, const std::string& path) {
    if (path != native) return 0;
    if (call == standin::FileCall::Flush) return ++flushes, c.flushFault;
    if (call == standin::FileCall::Close) return ++closes, c.closeFault;
    return 0;
  });
  error = "untouched";
  EXPECT_EQ(file->FlushAndClose(&error), c.closed);
  EXPECT_EQ(error, c.closed ? "untouched" : c.error);
  EXPECT_EQ(flushes, 1u);
  EXPECT_EQ(closes, 1u);
  EXPECT_EQ(file->Handle, platform::kInvalidFile);
  EXPECT_EQ(fcntl(int(handle), F_GETFD), -1) << "the descriptor is still open";
  file.reset();  // the stream closes nothing more
  EXPECT_EQ(closes, 1u);
  std::ifstream in(native, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "backup");
}

INSTANTIATE_TEST_SUITE_P(Cases, FlushAndClose, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

}  // namespace

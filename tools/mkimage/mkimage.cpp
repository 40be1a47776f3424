// mkimage: builds an ISO image file from local folders and files through
// the burner, the way the service and the recording engine do it: fill
// the compilation, lay it out, prepare the metadata, then write the
// metadata followed by every file padded to whole blocks.
//
//   mkimage <folder or file>... -o out.iso [-V label] [--start N] [--no-joliet]
//           [--replace] [--capacity FILES DIRS]
//
// --start N lays the session out as a disc session beginning at block N
// (the answer the drive would give); the file then holds blocks N to the
// volume end, to be placed at N * 2048 of a disc image.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/burner.h"
#include "platform/file_stream.h"
#include "platform/files.h"

namespace {

const char* ReasonText(TRefusalReason reason) {
  switch (reason) {
    case TRefusalReason::NameTooLong: return "name too long";
    case TRefusalReason::AlreadyExists: return "already in the compilation";
    case TRefusalReason::FileTooLarge: return "larger than a volume can address";
    case TRefusalReason::CapacityExhausted: return "capacity exhausted";
    case TRefusalReason::LinkedFolder: return "a folder reached through a link";
    case TRefusalReason::Unreadable: return "cannot be listed or read";
    case TRefusalReason::CannotOpen: return "cannot be opened";
  }
  return "refused";
}

int Usage() {
  std::fprintf(stderr,
               "usage: mkimage <folder or file>... -o out.iso [-V label] [--start N] [--no-joliet]\n"
               "               [--replace] [--capacity FILES DIRS]\n");
  return 2;
}

bool WriteAll(TFileStream& out, const void* data, int64_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    int32_t n = static_cast<int32_t>(size > (1 << 20) ? (1 << 20) : size);
    if (out.Write(p, n) != n) return false;
    p += n;
    size -= n;
  }
  return true;
}

// One file's bytes, then zeros to the block boundary; a file that shrank
// since it was added is filled up with zeros to its recorded size.
bool CopyFile(TFileStream& out, const TFileEntry* e, std::vector<uint8_t>& buffer) {
  std::string error;
  auto in = TFileStream::Open(e->SourcePath, fmOpenRead | fmShareDenyNone, &error);
  if (!in) {
    std::fprintf(stderr, "mkimage: %s\n", error.c_str());
    return false;
  }
  int64_t left = BlocksOf(e->IsoSize) * kBlockSize;
  int64_t data = e->IsoSize;
  while (left > 0) {
    int32_t n = static_cast<int32_t>(left > int64_t(buffer.size()) ? int64_t(buffer.size()) : left);
    int32_t got = 0;
    if (data > 0) got = in->Read(buffer.data(), static_cast<int32_t>(data < n ? data : n));
    std::memset(buffer.data() + got, 0, size_t(n - got));
    data -= got;
    if (!WriteAll(out, buffer.data(), n)) return false;
    left -= n;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  std::string output, label;
  int64_t start = -1;
  bool joliet = true, replace = false;
  int32_t maxFiles = 600000, maxDirs = 20000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) output = argv[++i];
    else if (a == "-V" && i + 1 < argc) label = argv[++i];
    else if (a == "--start" && i + 1 < argc) start = std::atoll(argv[++i]);
    else if (a == "--no-joliet") joliet = false;
    else if (a == "--replace") replace = true;
    else if (a == "--capacity" && i + 2 < argc) {
      maxFiles = std::atoi(argv[++i]);
      maxDirs = std::atoi(argv[++i]);
    } else if (!a.empty() && a[0] == '-') return Usage();
    else inputs.push_back(a);
  }
  if (inputs.empty() || output.empty()) return Usage();

  TBurner burner;
  burner.OnDebugMessage = [](void*, const std::string& msg, uint8_t type) {
    std::fprintf(stderr, "mkimage: [%u] %s\n", unsigned(type), msg.c_str());
  };
  burner.OnEntryRefused = [](void*, const TRefusedEntry& r) {
    std::fprintf(stderr, "mkimage: left out %s (%s)\n", r.SourcePath.c_str(), ReasonText(r.Reason));
  };
  burner.ClearCompilation(maxFiles, maxDirs);
  burner.IdVolume = label;
  burner.JolietFileSystem = joliet;
  burner.ReplaceFile = replace;

  for (const std::string& input : inputs) {
    std::string path = platform::SystemPathFromNative(input);
    if (platform::DirectoryExists(path)) {
      burner.LastFolderOnly = true;
      burner.InsertDir("\\", path, "*.*", 63, true, true, false);
    } else if (!platform::FileExists(path)) {
      std::fprintf(stderr, "mkimage: no such file or folder: %s\n", input.c_str());
      return 1;
    }
    burner.InsertFile("\\", path, false);
  }

  TSessionPlacement placement;
  if (start >= 0) placement.Start = start;
  burner.BuildLayout(placement);
  if (!burner.PrepareImage()) return 1;

  std::string error;
  auto out = TFileStream::Open(platform::SystemPathFromNative(output), fmCreate, &error);
  if (!out) {
    std::fprintf(stderr, "mkimage: %s\n", error.c_str());
    return 1;
  }
  if (!WriteAll(*out, burner.MetadataStream.Memory(), burner.MetadataStream.Size())) return 1;
  std::vector<uint8_t> buffer(1 << 20);
  for (int32_t i = 0; i < FileCount; ++i) {
    const TFileEntry* e = FileTable[i];
    if (e->IsFolder() || e->SourcePath.empty() || e->IsoSize == 0) continue;
    if (!CopyFile(*out, e, buffer)) return 1;
  }
  int64_t written = out->GetSize();
  if (written != burner.BlocksToWrite * kBlockSize) {
    std::fprintf(stderr, "mkimage: wrote %lld bytes, the layout has %lld blocks\n", (long long)written,
                 (long long)burner.BlocksToWrite);
    return 1;
  }
  std::printf("%s: %d folders, %d entries, session %lld..%lld, %lld blocks\n", output.c_str(),
              burner.DirectoryCount(), burner.EntryCount(), (long long)burner.SessionStart,
              (long long)burner.VolumeEnd, (long long)burner.BlocksToWrite);
  return 0;
}

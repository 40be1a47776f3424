// Message boxes, sound and drive letters of the native tree.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dialogs.h"
#include "platform/passthrough.h"
#include "platform/sound.h"
#include "tests/standins/drive_letters.h"
#include "tests/standins/message_boxes.h"
#include "tests/standins/sound_record.h"

using namespace platform;
using namespace standin;

// Answers a box from a handler, a queued answer or the box's own default button, and records each
// call with its flags, caption and answer. That state lives outside the test, so the record is
// cleared first and the handler taken out before the end.
TEST(MessageBoxes, AnswersFromHandlerThenQueueThenDefaultButton) {
  ClearBoxes();
  EXPECT_EQ(ShowMessageBox("a", "c", kBoxYesNo | kBoxIconWarning | kBoxDefault2), kAnswerNo);
  EXPECT_EQ(ShowMessageBox("b", "c", kBoxYesNo | kBoxIconWarning), kAnswerYes);
  EXPECT_EQ(ShowMessageBox("b", "c", kBoxOk), kAnswerOk);
  // This box would answer Yes by default, so No shows that the queued answer was used.
  QueueAnswer(kAnswerNo);
  EXPECT_EQ(ShowMessageBox("q", "c", kBoxYesNo), kAnswerNo);
  // The box for "h" would default to Yes, so Cancel has to come from this handler.
  SetBoxHandler([](const ShownMessageBox& box) { return box.text == "h" ? kAnswerCancel : kAnswerYes; });
  EXPECT_EQ(ShowMessageBox("h", "Arkadisk:1С - Ошибка!", kBoxYesNoCancel), kAnswerCancel);
  SetBoxHandler(nullptr);
  const auto& shown = ShownBoxes();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].flags, unsigned(kBoxYesNo | kBoxIconWarning | kBoxDefault2));
  EXPECT_EQ(shown[4].caption, "Arkadisk:1С - Ошибка!");
  EXPECT_EQ(shown[4].answer, kAnswerCancel);
  ClearBoxes();
  EXPECT_TRUE(ShownBoxes().empty());
}

TEST(SoundRecord, RecordsCommandsAndBeeps) {
  ClearSound();
  SystemBeep();
  // A non-empty start value shows that the command itself empties the reply.
  std::string reply = "stale";
  EXPECT_EQ(MciSendCommand("set cdaudio door open wait", &reply), 0u);
  EXPECT_EQ(reply, "");
  MciSendCommand("set cdaudio door closed wait");
  EXPECT_EQ(MciCommands(), "set cdaudio door open wait\nset cdaudio door closed wait");
  EXPECT_EQ(BeepCount(), 1);
}

namespace {

// Plays a machine with one CD drive, E, and remembers the last control call. It compares with a
// capital E, so lower-case paths work only if the letter is raised before it gets here.
class OneCdRom : public FakeDriveProvider {
 public:
  DriveKind Kind(char letter) override { return letter == 'E' ? DriveKind::CdRom : DriveKind::NoRootDir; }
  bool Open(char letter, DeviceOpen mode) override { return letter == 'E' && mode == DeviceOpen::ReadWriteShareReadWrite; }
  bool Control(char letter, uint32_t code, void*, uint32_t, void* out, uint32_t outLen, uint32_t* returned) override {
    lastLetter = letter;
    lastCode = code;
    if (outLen >= 4) std::memcpy(out, "ANSW", 4);
    *returned = 4;
    return true;
  }
  char lastLetter = 0;
  uint32_t lastCode = 0;
};

}  // namespace

TEST(DriveLetters, DriveLettersHandlesAndControl) {
  OneCdRom drive;
  EXPECT_EQ(GetDriveKind("E:\\"), DriveKind::NoRootDir);  // no provider: no drives
  SetFakeDriveProvider(&drive);
  EXPECT_EQ(GetDriveKind("E:\\"), DriveKind::CdRom);
  EXPECT_EQ(GetDriveKind("e:\\"), DriveKind::CdRom);
  EXPECT_EQ(GetDriveKind("D:\\"), DriveKind::NoRootDir);
  // Drive E exists, so this refusal comes from the open mode; the next two come from the letter
  // and the missing device prefix.
  EXPECT_EQ(OpenDevice("\\\\.\\E:", DeviceOpen::ReadOnlyShareRead), kInvalidDevice);
  EXPECT_EQ(OpenDevice("\\\\.\\D:", DeviceOpen::ReadWriteShareReadWrite), kInvalidDevice);
  EXPECT_EQ(OpenDevice("E:", DeviceOpen::ReadWriteShareReadWrite), kInvalidDevice);
  const DeviceHandle h = OpenDevice("\\\\.\\e:", DeviceOpen::ReadWriteShareReadWrite);
  ASSERT_NE(h, kInvalidDevice);
  EXPECT_EQ(OpenDeviceCount(), 1);
  char out[8] = {};
  uint32_t returned = 0;
  EXPECT_TRUE(DeviceControl(h, 0x4D014, nullptr, 0, out, sizeof out, &returned));
  EXPECT_EQ(drive.lastLetter, 'E');
  EXPECT_EQ(drive.lastCode, 0x4D014u);
  EXPECT_EQ(returned, 4u);
  EXPECT_TRUE(CloseDevice(h));
  EXPECT_FALSE(CloseDevice(h));
  EXPECT_FALSE(DeviceControl(h, 0x4D014, nullptr, 0, out, sizeof out, &returned));
  EXPECT_EQ(OpenDeviceCount(), 0);
  // The provider is a local object, so its pointer must go before the test returns.
  SetFakeDriveProvider(nullptr);
}

TEST(DriveLetters, ErrorModeIsRestored) {
  const unsigned before = FailCriticalErrorsSilently();
  // The call returns the mode it replaced, 1 from the call above. The check after the restore sets
  // the mode again, hence the second restore.
  EXPECT_EQ(FailCriticalErrorsSilently(), 1u);
  RestoreErrorMode(before);
  EXPECT_EQ(FailCriticalErrorsSilently(), before);
  RestoreErrorMode(before);
}

/*
 * Sends one MCI door command per CD-ROM letter found, through a loop that opening and closing
 * share.
 */
#include "service/tray_door.h"

#include <string>

#include "platform/passthrough.h"
#include "platform/sound.h"

namespace {

const char* const kOpenDoor = "Set cdaudio door open wait";
const char* const kCloseDoor = "Set cdaudio door closed wait";

template <typename Move>
int32_t ForEveryCdRomLetter(Move move) {
  int32_t result = 0;
  for (char letter = 'B'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    if (platform::GetDriveKind(root) == platform::DriveKind::CdRom) {
      // The letter is not passed on: with CD-ROMs at D: and E: the same command goes out twice,
      // and the result is still 1.
      move();
      result = 1;
    }
  }
  return result;
}

}  // namespace

void TTrayDoor::OpenDoor() { platform::MciSendCommand(kOpenDoor); }

void TTrayDoor::CloseDoor() { platform::MciSendCommand(kCloseDoor); }

int32_t TTrayDoor::OpenForEveryCdRomLetter() {
  return ForEveryCdRomLetter([this] { OpenDoor(); });
}

int32_t TTrayDoor::CloseForEveryCdRomLetter() {
  return ForEveryCdRomLetter([this] { CloseDoor(); });
}

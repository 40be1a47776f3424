#pragma once
// The tray component: opens and closes the door of the system's default CD
// audio device through MCI command strings (not through the SCSI layer, so
// it acts on that device, not on the drive selected in the burner).
#include <cstdint>

class TTrayDoor {
 public:
  // Each sends its command and waits until the door has moved; the MCI
  // result is ignored (no CD audio device, a tray that cannot move).
  void OpenDoor();   // "Set cdaudio door open wait"
  void CloseDoor();  // "Set cdaudio door closed wait"

  // The script methods: for every drive letter B..Z that the system reports
  // as a CD-ROM, send the command; 1 when there was such a letter, else 0.
  int32_t OpenForEveryCdRomLetter();
  int32_t CloseForEveryCdRomLetter();
};

#pragma once
// Where a new session goes on the disc in the drive: the drive's answers
// (track information, the volume already on an overwritable disc) turned
// into the placement the layout takes. Main thread only, before the
// recording threads start.
#include <string>

#include "device/volume_search.h"
#include "image/burner.h"

namespace recording {

// Where the session goes, or why it goes nowhere.
struct SessionPlace {
  TSessionPlacement placement;
  // Not empty: the place depends on something the drive did not answer
  // for sure (a read of the disc that failed, a next writable address
  // that is not valid or lies inside the sessions there). Nothing may be
  // recorded: the burn ends with this text.
  std::string refusal;
  // The volume search of an overwritable disc (NotSearched elsewhere).
  device::VolumeSearch volume;
  bool Refused() const { return !refusal.empty(); }
};

// Asks the drive where the new session starts and what the layout must
// keep of the session before it; reads the disc type first
// (CurrentDiscType). The command trace stays off from here to the
// PrepareImage that follows. When a write-once disc's drive does not
// answer, the debug message says so and the session starts at block 0.
SessionPlace SessionPlacementOnDisc(TBurner& burner);

// The refusal text of a volume search whose read failed: the block and
// the drive's text.
std::string DiscNotReadText(const device::VolumeSearch& search);

}  // namespace recording

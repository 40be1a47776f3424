#pragma once
// Where a new session goes on the disc in the drive: the drive's answers
// (track information, the volume already on an overwritable disc) turned
// into the placement the layout takes. Main thread only, before the
// recording threads start.
#include "image/burner.h"

namespace recording {

// Asks the drive where the new session starts and what the layout must
// keep of the session before it; reads the disc type first
// (CurrentDiscType). The command trace stays off from here to the
// PrepareImage that follows. When the drive does not answer, the debug
// message says so and the session starts at block 0.
TSessionPlacement SessionPlacementOnDisc(TBurner& burner);

}  // namespace recording

#pragma once
// The side-specific source of the regional settings (internal to platform/).
#include "platform/regional.h"

namespace platform {

// The user's settings as the system reports them now.
RegionalSettings SystemRegionalSettings();

}  // namespace platform

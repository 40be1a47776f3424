#include "platform/regional_system.h"

namespace platform {

// No Windows locale here: the separators of the default settings.
RegionalSettings SystemRegionalSettings() { return RegionalSettings{".", ",", ":"}; }

}  // namespace platform

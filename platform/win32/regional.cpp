#include "platform/regional_system.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {
namespace {

std::string LocaleText(LCTYPE item, const char* fallback) {
  wchar_t buffer[16] = {};
  const int length = GetLocaleInfoW(LOCALE_USER_DEFAULT, item, buffer, 16);
  if (length <= 1) return fallback;
  return win32::Utf8(buffer, static_cast<size_t>(length - 1));
}

}  // namespace

// Read at every call: the user may change the settings while the host runs.
RegionalSettings SystemRegionalSettings() {
  return RegionalSettings{LocaleText(LOCALE_SDECIMAL, "."), LocaleText(LOCALE_STHOUSAND, ","),
                          LocaleText(LOCALE_STIME, ":")};
}

}  // namespace platform

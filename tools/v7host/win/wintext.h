#pragma once
// UTF-8 <-> UTF-16 for the Windows host, and COM value conversions.
#include <windows.h>
#include <oaidl.h>

#include <string>

#include "tools/v7host/core/value.h"

namespace v7host {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const wchar_t* wide, int length = -1);
std::string Utf8(const std::wstring& wide);
std::string GuidText(const GUID& guid);  // {XXXXXXXX-...}, upper case

// The value as an OLE VARIANT (caller clears it) and back.
void ToVariant(const Value& value, VARIANT& out);
Value FromVariant(const VARIANT& v);

}  // namespace v7host

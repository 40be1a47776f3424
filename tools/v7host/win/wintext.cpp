/*
 * Converts text between UTF-8 and UTF-16 and moves Values into and out of VARIANTs. The text
 * functions work with explicit lengths, so strings with embedded null characters survive, and each
 * one asks Windows for the size first and converts on a second call. The VARIANT functions build
 * on them for BSTRs. FromVariant keeps the name of the scalar type it met, so a transcript can
 * tell a VT_I2 from a VT_I4 of equal value.
 */
#include "tools/v7host/win/wintext.h"

#include <oleauto.h>

#include <cstdio>

namespace v7host {

std::wstring Wide(const std::string& utf8) {
  // MultiByteToWideChar reports an error for a length of zero, so empty text is answered here.
  if (utf8.empty()) return std::wstring();
  // With an explicit source length the result has no terminator, and n is exactly the number of
  // UTF-16 units. The Cyrillic letter Ж, for example, is 2 bytes in and 1 unit out.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

std::string Utf8(const wchar_t* wide, int length) {
  if (!wide) return std::string();
  // A negative length means the text runs to its null terminator. A null pointer and a zero length
  // both give an empty string.
  if (length < 0) length = static_cast<int>(wcslen(wide));
  if (length == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, &out[0], n, nullptr, nullptr);
  return out;
}

std::string Utf8(const std::wstring& wide) { return Utf8(wide.c_str(), static_cast<int>(wide.size())); }

std::string GuidText(const GUID& g) {
  // The text takes 38 characters and a terminator, so 64 bytes are enough.
  char buf[64];
  std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

void ToVariant(const Value& value, VARIANT& out) {
  // Starts from VT_EMPTY, so cases that set nothing, among them Other and a failed array
  // allocation, leave a valid empty variant. The old content of out is not freed.
  VariantInit(&out);
  switch (value.kind) {
    case Value::Kind::Empty: break;
    case Value::Kind::Null: out.vt = VT_NULL; break;
    case Value::Kind::Integer:
      // Integers outside 32 bits travel as doubles: 2147483647 stays VT_I4, 2147483648 becomes
      // VT_R8. Beyond 2^53 a double can no longer hold every integer exactly.
      if (value.integer >= INT32_MIN && value.integer <= INT32_MAX) {
        out.vt = VT_I4;
        out.lVal = static_cast<LONG>(value.integer);
      } else {
        out.vt = VT_R8;
        out.dblVal = static_cast<double>(value.integer);
      }
      break;
    case Value::Kind::Double: out.vt = VT_R8; out.dblVal = value.number; break;
    case Value::Kind::Boolean: out.vt = VT_BOOL; out.boolVal = value.boolean ? VARIANT_TRUE : VARIANT_FALSE; break;
    case Value::Kind::Text: {
      std::wstring w = Wide(value.text);
      out.vt = VT_BSTR;
      // The explicit length keeps embedded nulls, and empty text becomes a real zero-length BSTR
      // rather than a null one. The variant owns the string until it is cleared.
      out.bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
      break;
    }
    case Value::Kind::Date: out.vt = VT_DATE; out.date = value.number; break;
    case Value::Kind::Array: {
      // rows x columns (or rows alone) VARIANT integers, lower bounds 0.
      SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(value.rows), 0}, {static_cast<ULONG>(value.columns), 0}};
      // Zero columns means a one-dimensional array; the second bound and the second index are then
      // ignored, and the inner loop runs once per row.
      const UINT dims = value.columns ? 2 : 1;
      SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, dims, bounds);
      if (!sa) break;
      for (LONG r = 0; r < value.rows; ++r) {
        for (LONG c = 0; c < (value.columns ? value.columns : 1); ++c) {
          LONG at[2] = {r, c};
          VARIANT e;
          VariantInit(&e);
          e.vt = VT_I4;
          // The value encodes its position, so a swapped or shifted index shows at once: row 2,
          // column 3 holds 2003.
          e.lVal = r * 1000 + c;
          // SafeArrayPutElement copies the variant, so e can be a local.
          SafeArrayPutElement(sa, at, &e);
        }
      }
      out.vt = VT_ARRAY | VT_VARIANT;
      out.parray = sa;
      break;
    }
    case Value::Kind::Other: break;
  }
}

Value FromVariant(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return Value::Empty();
    case VT_NULL: return Value::Null();
    case VT_I1: return Value::Int(v.cVal, "VT_I1");
    case VT_UI1: return Value::Int(v.bVal, "VT_UI1");
    case VT_I2: return Value::Int(v.iVal, "VT_I2");
    case VT_UI2: return Value::Int(v.uiVal, "VT_UI2");
    case VT_I4: return Value::Int(v.lVal, "VT_I4");
    case VT_UI4: return Value::Int(v.ulVal, "VT_UI4");
    case VT_INT: return Value::Int(v.intVal, "VT_INT");
    case VT_UINT: return Value::Int(v.uintVal, "VT_UINT");
    case VT_I8: return Value::Int(v.llVal, "VT_I8");
    case VT_R4: return Value::Dbl(v.fltVal, "VT_R4");
    case VT_R8: return Value::Dbl(v.dblVal, "VT_R8");
    // Standard true is -1 and false is 0. Another value, such as 1, still reads as true but is
    // labelled non-standard, so the transcript shows that the component stored a C-style boolean.
    case VT_BOOL: return Value::Bool(v.boolVal != VARIANT_FALSE, v.boolVal == VARIANT_TRUE || v.boolVal == 0
                                                                  ? "VT_BOOL"
                                                                  : "VT_BOOL non-standard");
    case VT_BSTR:
      return Value::Str(v.bstrVal ? Utf8(v.bstrVal, static_cast<int>(SysStringLen(v.bstrVal))) : std::string(),
                        "VT_BSTR");
    default: break;
  }
  // Prepared for types without a conversion, which come back as their type code, for instance
  // vt=0x0009 for VT_DISPATCH. Dates and variant arrays are picked out below.
  Value other;
  other.kind = Value::Kind::Other;
  char buf[32];
  std::snprintf(buf, sizeof buf, "vt=0x%04X", static_cast<unsigned>(v.vt));
  other.text = buf;
  if (v.vt == VT_DATE) return Value::DateOf(v.date, "VT_DATE");
  if (v.vt == (VT_ARRAY | VT_VARIANT) && v.parray) {
    const UINT dims = SafeArrayGetDim(v.parray);
    // Each upper bound starts one below its lower bound, so an extent that cannot be read counts
    // as 0 elements.
    LONG lo = 0, hi = -1, lo2 = 0, hi2 = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    if (dims == 2) {
      SafeArrayGetLBound(v.parray, 2, &lo2);
      SafeArrayGetUBound(v.parray, 2, &hi2);
    }
    // Only the shape is reported, not the elements. Bounds 0 to 2 and 0 to 4 give 3 rows and 5
    // columns; an array without exactly two dimensions reports 0 columns.
    return Value::ArrayOf(static_cast<int32_t>(hi - lo + 1), dims == 2 ? static_cast<int32_t>(hi2 - lo2 + 1) : 0);
  }
  return other;
}

}  // namespace v7host

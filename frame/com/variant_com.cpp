/*
 * Carries values between OLE automation and the portable Variant. Incoming VARIANTs pass through
 * VariantFromCom, which removes a by-reference layer before FromPlain maps the type; outgoing ones
 * are built by VariantToCom. TSafeArrayParams puts both behind THostParams, so T1CProc::Execute
 * can work on the host's array. It remembers the elements that Get could not convert, and Put
 * relies on that, so Get has to come before Put for the same index.
 */
#include "frame/com/variant_com.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

BSTR BstrFromUtf8(const std::string& utf8) {
  const std::u16string wide = platform::WideFromUtf8(utf8);
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
}

// The length comes from SysStringLen, not from a terminator, so zero characters inside the string
// survive. A null BSTR is OLE's usual form of an empty string.
std::string Utf8FromBstr(BSTR text) {
  if (!text) return std::string();
  const std::u16string wide(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
  return platform::Utf8FromWide(wide);
}

namespace {

// The switch compares the whole type word, so a VARIANT with the array or by-reference flag
// matches no case and lands in default. VariantFromCom therefore dereferences first.
bool FromPlain(const VARIANT& v, Variant& out) {
  switch (V_VT(&v)) {
    case VT_EMPTY: out = Variant(); return true;
    case VT_NULL: out = Variant::Null(); return true;
    case VT_I1: out = Variant(static_cast<int32_t>(V_I1(&v))); return true;
    case VT_UI1: out = Variant(static_cast<int32_t>(V_UI1(&v))); return true;
    case VT_I2: out = Variant(static_cast<int32_t>(V_I2(&v))); return true;
    case VT_UI2: out = Variant(static_cast<int32_t>(V_UI2(&v))); return true;
    case VT_I4: out = Variant(static_cast<int32_t>(V_I4(&v))); return true;
    case VT_UI4: out = Variant(static_cast<uint32_t>(V_UI4(&v))); return true;
    case VT_INT: out = Variant(static_cast<int32_t>(V_INT(&v))); return true;
    case VT_UINT: out = Variant(static_cast<uint32_t>(V_UINT(&v))); return true;
    case VT_I8: out = Variant(static_cast<long long>(V_I8(&v))); return true;
    case VT_UI8: out = Variant(static_cast<unsigned long long>(V_UI8(&v))); return true;
    case VT_BOOL: out = Variant(V_BOOL(&v) != VARIANT_FALSE); return true;
    case VT_R8: out = Variant(V_R8(&v)); return true;
    case VT_DATE: out = Variant::Date(V_DATE(&v)); return true;
    case VT_BSTR: out = Variant(Utf8FromBstr(V_BSTR(&v))); return true;
    case VT_R4:
    case VT_CY:
    case VT_DECIMAL: {
      // These types have no counterpart in Variant and become a double through OLE's own
      // conversion; a currency of 1.5 arrives as the double 1.5. A VT_R8 owns no memory, so d
      // needs no VariantClear.
      VARIANT d;
      VariantInit(&d);
      if (FAILED(VariantChangeType(&d, const_cast<VARIANT*>(&v), 0, VT_R8))) return false;
      out = Variant(V_R8(&d));
      return true;
    }
    default: return false;
  }
}

}  // namespace

bool VariantFromCom(const VARIANT& in, Variant& out) {
  out = Variant();
  if (V_VT(&in) & VT_BYREF) {
    // VariantCopyInd makes an independent copy that may own a string. It has to be cleared whether
    // or not the conversion works, hence the ok flag instead of an early return.
    VARIANT plain;
    VariantInit(&plain);
    if (FAILED(VariantCopyInd(&plain, const_cast<VARIANT*>(&in)))) return false;
    const bool ok = FromPlain(plain, out);
    VariantClear(&plain);
    if (!ok) out = Variant();
    return ok;
  }
  const bool ok = FromPlain(in, out);
  if (!ok) out = Variant();
  return ok;
}

void VariantToCom(const Variant& in, VARIANT* out) {
  VariantClear(out);
  switch (in.Type()) {
    case VariantType::Empty: V_VT(out) = VT_EMPTY; break;
    case VariantType::Null: V_VT(out) = VT_NULL; break;
    case VariantType::Integer: V_VT(out) = VT_I4; V_I4(out) = in.RawInteger(); break;
    case VariantType::Boolean: V_VT(out) = VT_BOOL; V_BOOL(out) = in.RawBoolean() ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VariantType::Double: V_VT(out) = VT_R8; V_R8(out) = in.RawDouble(); break;
    case VariantType::Date: V_VT(out) = VT_DATE; V_DATE(out) = in.RawDouble(); break;
    case VariantType::Text: V_VT(out) = VT_BSTR; V_BSTR(out) = BstrFromUtf8(in.RawText()); break;
  }
}

bool SameValue(const Variant& a, const Variant& b) {
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case VariantType::Empty:
    case VariantType::Null: return true;
    case VariantType::Integer: return a.RawInteger() == b.RawInteger();
    case VariantType::Boolean: return a.RawBoolean() == b.RawBoolean();
    case VariantType::Double:
    case VariantType::Date: {
      const double x = a.RawDouble(), y = b.RawDouble();
      // Bits are compared, not numbers: a NaN equals the same NaN, while 0.0 and -0.0 count as
      // different.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case VariantType::Text: return a.RawText() == b.RawText();
  }
  return false;
}

TSafeArrayParams::TSafeArrayParams(SAFEARRAY* array) : array_(array) {
  VARTYPE vt = VT_EMPTY;
  usable_ = array_ && SafeArrayGetDim(array_) == 1 && SUCCEEDED(SafeArrayGetVartype(array_, &vt)) &&
            vt == VT_VARIANT;
}

bool TSafeArrayParams::Get(int32_t index, Variant& value) {
  if (!usable_) return false;
  LONG at = index;
  VARIANT element;
  VariantInit(&element);
  if (FAILED(SafeArrayGetElement(array_, &at, &element))) return false;
  const bool ok = VariantFromCom(element, value);
  VariantClear(&element);
  // Execute writes back even the parameters it could not read and left Empty. Without this note an
  // object passed by the host would be overwritten with Empty.
  if (!ok) untouchable_.push_back(index);
  return ok;
}

bool TSafeArrayParams::Put(int32_t index, const Variant& value) {
  if (!usable_) return false;
  if (std::find(untouchable_.begin(), untouchable_.end(), index) != untouchable_.end()) return false;
  LONG at = index;
  VARIANT element;
  VariantInit(&element);
  VariantToCom(value, &element);
  // SafeArrayPutElement stores its own copy, so the local element is cleared whether the call
  // succeeded or not.
  const bool ok = SUCCEEDED(SafeArrayPutElement(array_, &at, &element));
  VariantClear(&element);
  return ok;
}

#pragma once
// OLE VARIANT, BSTR and SAFEARRAY on one side, the portable script value
// on the other. Windows only.
#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

#include "frame/method_table.h"
#include "frame/variant.h"

// A BSTR made from UTF-8 text (nullptr for the empty text is not used:
// the host always gets an allocated string). The caller owns it.
BSTR BstrFromUtf8(const std::string& utf8);
std::string Utf8FromBstr(BSTR text);

// False for what the script value cannot hold (objects, arrays, records):
// `out` is then Empty. By-reference variants are read through.
bool VariantFromCom(const VARIANT& in, Variant& out);
// Writes into an initialised VARIANT, clearing what it held.
void VariantToCom(const Variant& in, VARIANT* out);
// Type and stored value alike (no conversion): did a handler change it?
bool SameValue(const Variant& a, const Variant& b);

// The host's one-dimensional SAFEARRAY of VARIANT. An array of another
// element type or shape reads as having no elements. Elements holding
// what the script value cannot express are never written back.
class TSafeArrayParams : public THostParams {
 public:
  explicit TSafeArrayParams(SAFEARRAY* array);
  bool Get(int32_t index, Variant& value) override;
  bool Put(int32_t index, const Variant& value) override;

 private:
  SAFEARRAY* array_;
  bool usable_ = false;
  std::vector<int32_t> untouchable_;
};

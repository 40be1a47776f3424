#pragma once
// The script value of the component: what the host passes as parameters,
// results and property values, without any COM type. It converts the way
// the class library's variants do, because scripts rely on that: the text
// "2" equals and converts to 2, Empty converts to 0 and "", True is -1 as a
// number, and a text that is not a number raises VariantError when a number
// is asked for. frame/com turns it into an OLE VARIANT and back.
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

// Raised by every conversion that cannot be done ("Could not convert variant
// of type (String) into type (Integer)") and by an invalid comparison.
class VariantError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class VariantType : uint8_t {
  Empty,    // VT_EMPTY: never assigned
  Null,     // VT_NULL
  Integer,  // VT_I4 (the host's smaller integer types arrive as this)
  Boolean,  // VT_BOOL, True = -1
  Double,   // VT_R8 (VT_R4, VT_CY and VT_DECIMAL arrive as this)
  Text,     // VT_BSTR, kept as UTF-8
  Date,     // VT_DATE: days since 30.12.1899, time as the fraction
};

class Variant {
 public:
  Variant() = default;  // Empty
  Variant(bool value) : type_(VariantType::Boolean), bool_(value) {}
  Variant(double value) : type_(VariantType::Double), number_(value) {}
  Variant(const char* text) : type_(VariantType::Text), text_(text ? text : "") {}
  Variant(std::string text) : type_(VariantType::Text), text_(std::move(text)) {}
  // Any integer type: a value that fits 32 bits is an Integer, a larger one
  // a Double (the host knows no 64-bit integer variant).
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Variant(T value) {
    if (FitsInt32(value)) {
      type_ = VariantType::Integer;
      integer_ = static_cast<int32_t>(value);
    } else {
      type_ = VariantType::Double;
      number_ = static_cast<double>(value);
    }
  }

  static Variant Null();
  static Variant Date(double oleDate);

  VariantType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VariantType::Empty; }
  bool IsNull() const { return type_ == VariantType::Null; }
  void Clear() { *this = Variant(); }
  // "Empty", "Null", "Integer", "Boolean", "Double", "String", "Date".
  const char* TypeName() const;

  // Conversions; each throws VariantError when the value cannot be converted.
  // Numbers round half to even, as OLE does; text numbers use the regional
  // decimal separator.
  int32_t ToInteger() const;
  double ToDouble() const;
  bool ToBoolean() const;
  std::string ToText() const;
  double ToDate() const;

  // Variant comparison. A number against a text compares the text as a
  // number (VariantError when it is none); Empty is 0 against a number and
  // "" against a text; Null equals only Null. Texts compare case-sensitively.
  bool Equals(const Variant& other) const;
  friend bool operator==(const Variant& a, const Variant& b) { return a.Equals(b); }
  friend bool operator!=(const Variant& a, const Variant& b) { return !a.Equals(b); }
  // -1, 0, 1; VariantError when either side is Null.
  int Compare(const Variant& other) const;

  // The stored value without conversion (only meaningful for that type).
  int32_t RawInteger() const { return integer_; }
  double RawDouble() const { return number_; }
  bool RawBoolean() const { return bool_; }
  const std::string& RawText() const { return text_; }

 private:
  template <typename T>
  static bool FitsInt32(T value) {
    if constexpr (std::is_signed_v<T>) {
      return static_cast<long long>(value) >= std::numeric_limits<int32_t>::min() &&
             static_cast<long long>(value) <= std::numeric_limits<int32_t>::max();
    } else {
      return static_cast<unsigned long long>(value) <=
             static_cast<unsigned long long>(std::numeric_limits<int32_t>::max());
    }
  }
  [[noreturn]] void ThrowCannotConvert(const char* target) const;

  VariantType type_ = VariantType::Empty;
  bool bool_ = false;
  int32_t integer_ = 0;
  double number_ = 0;  // Double and Date
  std::string text_;
};

#pragma once
// A script value as the stand-in host sees it: what it passes to the
// component and what comes back, without COM or frame types. Each driver
// converts it to its own representation (an OLE VARIANT, the frame's
// Variant) and keeps the original type name for the transcript.
#include <cstdint>
#include <string>

namespace v7host {

struct Value {
  // Date: an OLE date in `number` (days since 30.12.1899). Array: a SAFEARRAY
  // of `rows` x `columns` VARIANT integers (columns 0: one dimension), which
  // the host can pass but the component cannot read as a value.
  enum class Kind { Empty, Null, Integer, Double, Boolean, Text, Other, Date, Array };

  Kind kind = Kind::Empty;
  int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::string text;      // UTF-8; for Other, a description of the value
  std::string typeName;  // as the driver saw it ("VT_I4", "Integer"); may be empty
  int32_t rows = 0, columns = 0;  // Array only

  static Value Empty() { return Value(); }
  static Value Null();
  static Value Int(int64_t v, std::string type = "");
  static Value Dbl(double v, std::string type = "");
  static Value Bool(bool v, std::string type = "");
  static Value Str(std::string v, std::string type = "");
  static Value DateOf(double oleDate, std::string type = "");
  static Value ArrayOf(int32_t rows, int32_t columns);

  // For the transcript: 1, -1, 2.5, true, "text" (control characters
  // escaped, as \r \n \t \xNN), empty, null; with the type name after a
  // colon when the driver gave one: 1 (VT_I4).
  std::string Describe() const;
  // The value as a script literal (no type name).
  std::string Literal() const;
  // Strict equality: same kind and same value (integers of any width are
  // one kind; an integer never equals a text or a Boolean).
  bool SameAs(const Value& other) const;
};

// Text with control characters written as \r, \n, \t, \xNN and a quote as "".
std::string EscapeForTranscript(const std::string& text);

}  // namespace v7host

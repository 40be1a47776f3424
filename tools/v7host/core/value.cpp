/*
 * Builds script values, prints them and compares them. The factories set the kind together with
 * the fields that belong to it, and the other functions choose what to read by that kind. Describe
 * puts a type name and a length limit on top of Literal, which in turn relies on
 * EscapeForTranscript for texts.
 */
#include "tools/v7host/core/value.h"

#include <cmath>
#include <cstdio>

namespace v7host {

Value Value::Null() {
  Value v;
  v.kind = Kind::Null;
  return v;
}
Value Value::Int(int64_t i, std::string type) {
  Value v;
  v.kind = Kind::Integer;
  v.integer = i;
  v.typeName = std::move(type);
  return v;
}
Value Value::Dbl(double d, std::string type) {
  Value v;
  v.kind = Kind::Double;
  v.number = d;
  v.typeName = std::move(type);
  return v;
}
Value Value::Bool(bool b, std::string type) {
  Value v;
  v.kind = Kind::Boolean;
  v.boolean = b;
  v.typeName = std::move(type);
  return v;
}
Value Value::Str(std::string s, std::string type) {
  Value v;
  v.kind = Kind::Text;
  v.text = std::move(s);
  v.typeName = std::move(type);
  return v;
}

Value Value::DateOf(double d, std::string type) {
  Value v;
  v.kind = Kind::Date;
  v.number = d;
  v.typeName = std::move(type);
  return v;
}
Value Value::ArrayOf(int32_t rows, int32_t columns) {
  Value v;
  v.kind = Kind::Array;
  v.rows = rows;
  v.columns = columns;
  return v;
}

std::string EscapeForTranscript(const std::string& text) {
  std::string out;
  // The bytes are taken as unsigned so that UTF-8 bytes from 0x80 up are copied as they are; as
  // negative chars they would pass the test for c < 0x20 and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\"\""; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string Value::Literal() const {
  switch (kind) {
    case Kind::Empty: return "empty";
    case Kind::Null: return "null";
    case Kind::Integer: return std::to_string(integer);
    case Kind::Double: {
      char buf[64];
      // Seventeen significant digits are enough to read the same double back, at the price of 0.1
      // showing as 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", number);
      std::string s = buf;
      // A whole double gets a decimal part so that it can't be taken for an integer: 3 becomes
      // 3.0. The e keeps 1e+20 as it is, and the n does the same for nan and inf.
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return s;
    }
    case Kind::Boolean: return boolean ? "true" : "false";
    case Kind::Text: return "\"" + EscapeForTranscript(text) + "\"";
    case Kind::Other: return "<" + text + ">";
    case Kind::Date: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "date:%.17g", number);
      return buf;
    }
    case Kind::Array:
      return "array:" + std::to_string(rows) + (columns ? "x" + std::to_string(columns) : std::string());
  }
  return "?";
}

std::string Value::Describe() const {
  // A huge text (a generated list) is shown by its start and its length.
  if (kind == Kind::Text && text.size() > 2000) {
    // The loop below steps back while the byte at the cut continues a character: if a two-byte
    // character fills bytes 119 and 120, the cut moves to 119 and leaves it out whole.
    size_t cut = 120;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    std::string s = "\"" + EscapeForTranscript(text.substr(0, cut)) + "...\" (" + std::to_string(text.size()) + " bytes)";
    if (!typeName.empty()) s += " (" + typeName + ")";
    return s;
  }
  std::string s = Literal();
  if (!typeName.empty()) s += " (" + typeName + ")";
  return s;
}

bool Value::SameAs(const Value& other) const {
  // The integer 1 and the double 1.0 differ here already. The type name takes no part in the
  // comparison.
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::Empty:
    case Kind::Null: return true;
    case Kind::Integer: return integer == other.integer;
    // NaN is unequal to itself, so two NaN results need the extra test to count as the same.
    case Kind::Double: return number == other.number || (std::isnan(number) && std::isnan(other.number));
    case Kind::Boolean: return boolean == other.boolean;
    case Kind::Text:
    case Kind::Other: return text == other.text;
    case Kind::Date: return number == other.number;
    // A Value holds no array elements, so only the dimensions can be compared.
    case Kind::Array: return rows == other.rows && columns == other.columns;
  }
  return false;
}

}  // namespace v7host

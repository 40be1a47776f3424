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

std::string EscapeForTranscript(const std::string& text) {
  std::string out;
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
      std::snprintf(buf, sizeof buf, "%.17g", number);
      std::string s = buf;
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return s;
    }
    case Kind::Boolean: return boolean ? "true" : "false";
    case Kind::Text: return "\"" + EscapeForTranscript(text) + "\"";
    case Kind::Other: return "<" + text + ">";
  }
  return "?";
}

std::string Value::Describe() const {
  std::string s = Literal();
  if (!typeName.empty()) s += " (" + typeName + ")";
  return s;
}

bool Value::SameAs(const Value& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::Empty:
    case Kind::Null: return true;
    case Kind::Integer: return integer == other.integer;
    case Kind::Double: return number == other.number || (std::isnan(number) && std::isnan(other.number));
    case Kind::Boolean: return boolean == other.boolean;
    case Kind::Text:
    case Kind::Other: return text == other.text;
  }
  return false;
}

}  // namespace v7host

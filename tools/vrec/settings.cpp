/*
 * Turns dotted text keys into typed, range-checked members of Settings and back into text. One
 * table holds a row per key, pairing a setter that parses and checks with a getter that formats,
 * and the lookups scan it by key. A setter's false becomes an error message in SetSetting. Each
 * row checks its own value only, so no setting is tested against another. The table does not
 * change once built, so locking matters only for the Settings object the caller passes in.
 */
#include "tools/vrec/settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace vrec {
namespace {

// Takes decimal, or hex after 0x; a leading zero does not mean octal, so "010" is ten. The whole
// string must be consumed, and *out is untouched on failure.
bool ParseInt(const std::string& v, int64_t* out) {
  if (v.empty()) return false;
  char* end = nullptr;
  const bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
  // An overflowing number is clamped to the limits of long long, not reported here; it is the
  // callers' range checks that refuse it.
  long long n = std::strtoll(v.c_str(), &end, hex ? 16 : 10);
  if (end == nullptr || *end != '\0') return false;
  *out = n;
  return true;
}

// Matches exact lower-case words only: "True" or "2" is refused and leaves *out alone.
bool ParseBool(const std::string& v, bool* out) {
  if (v == "1" || v == "yes" || v == "on" || v == "true") { *out = true; return true; }
  if (v == "0" || v == "no" || v == "off" || v == "false") { *out = false; return true; }
  return false;
}

// One row of the table. The getters of numeric and yes/no rows produce text their own setter
// accepts, so a value survives being written and read again.
struct Field {
  const char* key;
  std::function<bool(Settings&, const std::string&)> set;
  std::function<std::string(const Settings&)> get;
};

// Both bounds are inclusive. The member pointer and bounds are captured by value, since the
// lambdas outlive this call.
Field IntField(const char* key, int Settings::*m, int64_t lo, int64_t hi) {
  return {key,
          [=](Settings& s, const std::string& v) {
            int64_t n;
            // The range is checked on the 64-bit value before narrowing: 4294967297 cast to int
            // first would typically pass as 1.
            if (!ParseInt(v, &n) || n < lo || n > hi) return false;
            s.*m = int(n);
            return true;
          },
          [=](const Settings& s) { return std::to_string(s.*m); }};
}

Field BoolField(const char* key, bool Settings::*m) {
  return {key, [=](Settings& s, const std::string& v) { return ParseBool(v, &(s.*m)); },
          [=](const Settings& s) { return std::string(s.*m ? "1" : "0"); }};
}

// A block address or -1 for none. Input may say "none" or "-1", but the getter writes "-1". The
// upper limit, 4294967295, does not fit an int, hence the 64-bit member.
Field LbaField(const char* key, int64_t Settings::*m) {
  return {key,
          [=](Settings& s, const std::string& v) {
            int64_t n;
            if (v == "none") { s.*m = -1; return true; }
            if (!ParseInt(v, &n) || n < -1 || n > 0xFFFFFFFFll) return false;
            s.*m = n;
            return true;
          },
          [=](const Settings& s) { return std::to_string(s.*m); }};
}

// Text over maxLen is refused, not cut. The limits used below, 8, 16 and 4, are the widths of the
// vendor, product and revision fields in SCSI INQUIRY data.
Field TextField(const char* key, std::string Settings::*m, size_t maxLen) {
  return {key,
          [=](Settings& s, const std::string& v) {
            if (v.size() > maxLen) return false;
            s.*m = v;
            return true;
          },
          [=](const Settings& s) { return s.*m; }};
}

// Built once, on the first call. Row order is the order SettingKeys reports, and a key must appear
// once, as lookups stop at the first match.
const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = {
      {"drive.kind",
       [](Settings& s, const std::string& v) { return DriveKindFromName(v, &s.kind); },
       [](const Settings& s) { return std::string(ModelOf(s.kind).name); }},
      TextField("drive.vendor", &Settings::vendor, 8),
      TextField("drive.product", &Settings::product, 16),
      TextField("drive.revision", &Settings::revision, 4),
      IntField("drive.peripheral_type", &Settings::peripheralType, 0, 0x1F),
      IntField("drive.target", &Settings::target, 0, 7),
      {"drive.letter",
       [](Settings& s, const std::string& v) {
         // Empty clears the letter; otherwise one letter is stored in upper case, "d" as "D". The
         // casts matter because isalpha and toupper are undefined for negative char values.
         if (!v.empty() && (v.size() != 1 || !std::isalpha(static_cast<unsigned char>(v[0])))) return false;
         s.letter = v.empty() ? v : std::string(1, char(std::toupper(static_cast<unsigned char>(v[0]))));
         return true;
       },
       [](const Settings& s) { return s.letter; }},
      IntField("knob.long_op_polls", &Settings::longOpPolls, 0, 1000000),
      IntField("knob.ready_polls_after_load", &Settings::readyPollsAfterLoad, 0, 1000000),
      BoolField("knob.unit_attention_on_load", &Settings::unitAttentionOnLoad),
      BoolField("knob.block_descriptor", &Settings::blockDescriptor),
      BoolField("knob.vendor_page_30", &Settings::vendorPage30),
      {"knob.pace",
       [](Settings& s, const std::string& v) {
         // The names are input shorthand only: "dvd16" reads back as "22160", which the numeric
         // branch below accepts.
         if (v == "off" || v == "instant" || v == "0") { s.paceKBps = 0; return true; }
         if (v == "dvd16") { s.paceKBps = 22160; return true; }
         if (v == "cd52") { s.paceKBps = 7620; return true; }
         int64_t n;
         if (!ParseInt(v, &n) || n < 0 || n > 1000000) return false;
         s.paceKBps = uint32_t(n);
         return true;
       },
       [](const Settings& s) { return std::to_string(s.paceKBps); }},
      {"knob.read_pace",
       [](Settings& s, const std::string& v) {
         // No names here, unlike knob.pace: "off" is refused and instant is written 0.
         int64_t n;
         if (!ParseInt(v, &n) || n < 0 || n > 1000000) return false;
         s.readPaceKBps = uint32_t(n);
         return true;
       },
       [](const Settings& s) { return std::to_string(s.readPaceKBps); }},
      BoolField("knob.log_write_data", &Settings::logWriteData),
      IntField("knob.close_ms", &Settings::closeMs, 0, 100000000),
      IntField("fault.busy_commands", &Settings::busyCommands, 0, 1000000000),
      IntField("fault.not_ready_polls", &Settings::notReadyPolls, 0, 1000000000),
      LbaField("fault.medium_error_lba", &Settings::mediumErrorLba),
      LbaField("fault.read_error_lba", &Settings::readErrorLba),
      LbaField("fault.corrupt_lba", &Settings::corruptLba),
      LbaField("fault.lost_write_lba", &Settings::lostWriteLba),
      LbaField("fault.track_nwa", &Settings::trackNwa),
      IntField("fault.track_nwa_valid", &Settings::trackNwaValid, -1, 1),
      {"fault.hang_opcode",
       [](Settings& s, const std::string& v) {
         // Tested before parsing, because the range check below would refuse -1.
         if (v == "none" || v == "-1") { s.hangOpcode = -1; return true; }
         char* end = nullptr;
         long n = std::strtol(v.c_str(), &end, 16);  // opcodes are written in hex: 2A, 0x2A
         // Without the empty test, "" would parse as 0 and select opcode 00.
         if (v.empty() || *end != '\0' || n < 0 || n > 0xFF) return false;
         s.hangOpcode = int(n);
         return true;
       },
       [](const Settings& s) {
         // Handled apart because %02X would print -1 as FFFFFFFF, which the setter refuses.
         if (s.hangOpcode < 0) return std::string("none");
         char b[16];
         std::snprintf(b, sizeof b, "%02X", s.hangOpcode);
         return std::string(b);
       }},
      IntField("fault.hang_skip", &Settings::hangSkip, 0, 1000000000),
      IntField("fault.hang_count", &Settings::hangCount, -1, 1000000000),
      BoolField("fault.write_protect", &Settings::writeProtect),
      BoolField("fault.no_get_configuration", &Settings::noGetConfiguration),
      BoolField("fault.no_read_buffer_capacity", &Settings::noReadBufferCapacity),
      BoolField("fault.plusrw_needs_format", &Settings::plusRwNeedsFormat),
      BoolField("fault.no_test_write", &Settings::noTestWrite),
      IntField("fault.vanish_after", &Settings::vanishAfter, -1, 1000000000),
      BoolField("fault.vanished", &Settings::vanished),
      IntField("fault.tray_open_after", &Settings::trayOpenAfter, -1, 1000000000),
      {"fault.sense_script",
       [](Settings& s, const std::string& v) { return s.senseScript.Parse(v); },
       [](const Settings& s) { return s.senseScript.Empty() ? std::string("none") : s.senseScript.Text(); }},
  };
  return fields;
}

}  // namespace

std::vector<std::string> SettingKeys() {
  std::vector<std::string> keys;
  for (const Field& f : Fields()) keys.push_back(f.key);
  return keys;
}

// Unknown keys and bad values both return false and differ only in the message. error may be null,
// and is not cleared on success.
bool SetSetting(Settings& s, const std::string& key, const std::string& value, std::string* error) {
  for (const Field& f : Fields()) {
    if (key != f.key) continue;
    if (f.set(s, value)) return true;
    if (error) *error = "bad value for " + key + ": " + value;
    return false;
  }
  if (error) *error = "unknown setting " + key;
  return false;
}

// An unknown key gives an empty string, just as an unset text setting does, so the result cannot
// tell them apart.
std::string GetSetting(const Settings& s, const std::string& key) {
  for (const Field& f : Fields())
    if (key == f.key) return f.get(s);
  return std::string();
}

// Dots and underscores both end up as underscores, so two keys differing only in that would share
// one variable.
std::string EnvironmentName(const std::string& key) {
  std::string name = "VREC_";
  for (char c : key) name += c == '.' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace vrec

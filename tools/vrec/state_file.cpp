/*
 * Writes a drive, its disc and its settings as lines of text and reads them back. The two
 * directions mirror each other key by key, so a field added to one needs its counterpart in the
 * other. Line order carries meaning: the medium line starts a fresh disc that later disc lines
 * fill in, and a track belongs to the session line last seen above it. The reader builds the disc
 * aside and hands it over after the last line, while the other values go into the drive as they
 * are read.
 */
#include "tools/vrec/state_file.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vrec {
namespace {

// Blank input returns early, because with npos as start the length arithmetic below would be
// meaningless.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The bytes {0x05, 0xA0} become "05 A0". The buffer holds exactly the longest piece: a space, two
// digits and the terminator.
std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    out += b;
  }
  return out;
}

bool ParseUint(const std::string& v, uint64_t* out) {
  // strtoull stops at once on an empty string, with end at the terminator, so without this test an
  // empty value would pass as 0.
  if (v.empty()) return false;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v.c_str(), &end, 10);
  // The number must reach the end of the text: "12x" stops at the x and is refused. In that case
  // *out keeps its old value.
  if (*end != '\0') return false;
  *out = n;
  return true;
}

}  // namespace

// Settings come in as their own argument and are not taken from d.settings, whereas ParseState
// puts them into d->settings.
std::string SerializeState(const Drive& d, const Settings& settings) {
  std::ostringstream o;
  o << "# arkburn virtual recorder: drive and disc state\n"
       "# change settings with `vrec DIR set KEY VALUE`; sessions and tracks are\n"
       "# \"session = open|closed\" and \"track = START RECORDED RESERVED open|closed\".\n";
  for (const std::string& key : SettingKeys()) o << key << " = " << GetSetting(settings, key) << "\n";
  o << "tray = " << (d.trayOpen ? "open" : "closed") << "\n";
  // Has to come before the disc lines, since ParseState starts a new disc when it meets this key.
  o << "medium = " << NameOf(d.disc.medium) << "\n";
  if (d.disc.medium != Medium::None) {
    o << "disc.capacity = " << d.disc.capacity << "\n";
    o << "disc.finalized = " << (d.disc.finalized ? 1 : 0) << "\n";
    o << "disc.formatted = " << (d.disc.formatted ? 1 : 0) << "\n";
    o << "disc.formatted_blocks = " << d.disc.formattedBlocks << "\n";
    // The cast makes the byte print as a number; streamed as a uint8_t it would come out as a
    // character.
    o << "disc.background_format = " << int(d.disc.backgroundFormat) << "\n";
    o << "disc.border_intermediate = " << (d.disc.borderIntermediate ? 1 : 0) << "\n";
    o << "disc.timestamp = " << d.disc.timestamp << "\n";
    if (IsDoubleLayer(d.disc.medium)) o << "disc.layer0_blocks = " << d.disc.layer0Blocks << "\n";
    for (const Session& s : d.disc.sessions) {
      o << "session = " << (s.closed ? "closed" : "open") << "\n";
      for (const Track& t : s.tracks)
        o << "track = " << t.start << " " << t.recorded << " " << t.reserved << " "
          << (t.closed ? "closed" : "open") << "\n";
    }
  }
  o << "write_params = " << Hex(d.writeParams.data(), d.writeParams.size()) << "\n";
  o << "speed.read = " << d.requestedReadSpeed << "\n";
  o << "speed.write = " << d.requestedWriteSpeed << "\n";
  if (d.longOp) {
    const uint64_t now = Drive::NowMs();
    // Stores the time left, not the end time, so the wait resumes from the moment of loading. With
    // endMs 5000 and now 3500 it writes 1500. The comparison keeps the unsigned subtraction from
    // wrapping once the end has passed; 0 is written then.
    const uint64_t remaining = d.longOp->endMs > now ? d.longOp->endMs - now : 0;
    o << "long_op = " << int(d.longOp->sense.key) << " " << int(d.longOp->sense.asc) << " "
      << int(d.longOp->sense.ascq) << " " << d.longOp->pollsLeft << " " << remaining << "\n";
  }
  o << "becoming_ready = " << d.becomingReadyPolls << "\n";
  o << "unit_attention = " << (d.unitAttention ? 1 : 0) << "\n";
  return o.str();
}

bool ParseState(const std::string& text, Drive* d, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  Disc disc;
  bool sawMedium = false;
  // Captures lineNo by reference, so the message names the line being read. Blank and comment
  // lines count too, which matches what an editor shows.
  auto fail = [&](const std::string& why) {
    if (error) *error = "state.txt line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first '=', so a value may itself contain one.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("no '='");
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    uint64_t n = 0;
    // rfind with position 0 is a starts-with test. These three prefixes belong to the settings
    // table, which checks its own values.
    if (key.rfind("drive.", 0) == 0 || key.rfind("knob.", 0) == 0 || key.rfind("fault.", 0) == 0) {
      std::string why;
      if (!SetSetting(d->settings, key, value, &why)) {
        // A setting the table does not know is skipped; a known one with a bad value stops the
        // load. The two are told apart by the start of the message, so SetSetting's wording
        // matters here.
        if (why.rfind("unknown", 0) == 0) continue;
        return fail(why);
      }
    } else if (key == "tray") {
      if (value != "open" && value != "closed") return fail("tray is open or closed");
      d->trayOpen = value == "open";
    } else if (key == "medium") {
      Medium m;
      if (!MediumFromName(value, &m)) return fail("unknown medium " + value);
      // Drops disc values and sessions read so far. Capacity starts at the medium's own figure,
      // and a later disc.capacity line overrides it.
      disc = Disc();
      disc.medium = m;
      disc.capacity = InfoOf(m).capacity;
      sawMedium = true;
    } else if (key == "disc.capacity" && ParseUint(value, &n)) {
      disc.capacity = uint32_t(n);
    } else if (key == "disc.finalized" && ParseUint(value, &n)) {
      disc.finalized = n != 0;
    } else if (key == "disc.formatted" && ParseUint(value, &n)) {
      disc.formatted = n != 0;
    } else if (key == "disc.formatted_blocks" && ParseUint(value, &n)) {
      disc.formattedBlocks = uint32_t(n);
    } else if (key == "disc.background_format" && ParseUint(value, &n)) {
      disc.backgroundFormat = uint8_t(n);
    } else if (key == "disc.border_intermediate" && ParseUint(value, &n)) {
      disc.borderIntermediate = n != 0;
    } else if (key == "disc.layer0_blocks" && ParseUint(value, &n)) {
      disc.layer0Blocks = uint32_t(n);
    } else if (key == "disc.timestamp") {
      disc.timestamp = value;
    } else if (key == "session") {
      if (value != "open" && value != "closed") return fail("session is open or closed");
      Session s;
      s.closed = value == "closed";
      disc.sessions.push_back(s);
    } else if (key == "track") {
      if (disc.sessions.empty()) return fail("track before any session");
      std::istringstream f(value);
      Track t;
      std::string state;
      if (!(f >> t.start >> t.recorded >> t.reserved >> state) || (state != "open" && state != "closed"))
        return fail("track is START RECORDED RESERVED open|closed");
      t.closed = state == "closed";
      disc.sessions.back().tracks.push_back(t);
    } else if (key == "write_params") {
      std::istringstream f(value);
      // Wider than a byte on purpose: extracting into a uint8_t would read one character, not a
      // hex number.
      unsigned byte;
      size_t i = 0;
      while (i < d->writeParams.size() && (f >> std::hex >> byte)) d->writeParams[i++] = uint8_t(byte);
      // A short list or a token that is not hex ends the loop early and leaves i below the size.
      if (i != d->writeParams.size()) return fail("write_params needs " + std::to_string(d->writeParams.size()) + " bytes");
    } else if (key == "speed.read" && ParseUint(value, &n)) {
      d->requestedReadSpeed = uint32_t(n);
    } else if (key == "speed.write" && ParseUint(value, &n)) {
      d->requestedWriteSpeed = uint32_t(n);
    } else if (key == "long_op") {
      std::istringstream f(value);
      int k, asc, ascq, polls;
      uint64_t remaining;
      if (!(f >> k >> asc >> ascq >> polls >> remaining)) return fail("long_op is KEY ASC ASCQ POLLS MS");
      LongOperation op;
      op.sense = Sense{uint8_t(k), uint8_t(asc), uint8_t(ascq)};
      op.pollsLeft = polls;
      op.startMs = Drive::NowMs();
      // The opposite of the saving step: 1500 left becomes now + 1500, and 0 left becomes an end
      // time of 0.
      op.endMs = remaining ? op.startMs + remaining : 0;
      d->longOp = op;
    } else if (key == "becoming_ready" && ParseUint(value, &n)) {
      d->becomingReadyPolls = int(n);
    } else if (key == "unit_attention" && ParseUint(value, &n)) {
      // Reached by known numeric keys whose value did not parse, and by unrecognised names under
      // disc. or speed. too. Other unknown keys fall through and are ignored.
      d->unitAttention = n != 0;
    } else if (key.rfind("disc.", 0) == 0 || key.rfind("speed.", 0) == 0 || key == "becoming_ready" ||
               key == "unit_attention") {
      return fail("bad value for " + key);
    }
  }
  // Without a medium line the drive ends up with a default disc, whatever disc or session lines
  // the text held.
  if (sawMedium) d->disc = disc;
  else d->disc = Disc();
  return true;
}

}  // namespace vrec

// vrec: sets up and shows the scene of a virtual recorder folder.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/vrec/disc.h"
#include "tools/vrec/opcodes.h"
#include "tools/vrec/recorder.h"

namespace {

using namespace vrec;

// Returns the exit code for a wrong command line, so callers can write "return Usage()". Failures
// while carrying out a command exit with 1 instead.
int Usage() {
  std::fprintf(stderr,
               "usage: vrec DIR new MEDIUM [IMAGE [--appendable]]\n"
               "       vrec DIR show\n"
               "       vrec DIR eject | load\n"
               "       vrec DIR set KEY VALUE     (see `vrec DIR settings`)\n"
               "       vrec DIR get KEY\n"
               "       vrec DIR settings\n"
               "       vrec DIR log [clear]\n"
               "MEDIUM: none cd-rom cd-r cd-rw dvd-rom dvd-r dvd-ram dvd-rw-ro dvd-rw-seq dvd+rw dvd+r\n");
  return 2;
}

const char* StatusName(DiscStatus s) {
  switch (s) {
    case DiscStatus::Blank: return "blank";
    case DiscStatus::Appendable: return "appendable";
    case DiscStatus::Complete: return "complete";
  }
  // Reached only by a value outside the cases above; having no default lets a compiler point out
  // an enumerator added later.
  return "?";
}

const char* SessionStateName(SessionState s) {
  switch (s) {
    case SessionState::Empty: return "empty";
    case SessionState::Incomplete: return "incomplete";
    case SessionState::Complete: return "complete";
  }
  return "?";
}

// Adds the speed as a multiple of the medium's 1x rate; bd is tested first and wins over dvd. The
// CD branch divides without a cast, so it relies on kCdX1 being floating point to match %.0f.
std::string SpeedText(uint16_t kBps, bool dvd, bool bd) {
  char b[48];
  if (bd) std::snprintf(b, sizeof b, "%u (%.1fx)", kBps, kBps / double(kBdX1));
  else if (dvd) std::snprintf(b, sizeof b, "%u (%.1fx)", kBps, kBps / double(kDvdX1));
  else std::snprintf(b, sizeof b, "%u (%.0fx)", kBps, kBps / kCdX1);
  return b;
}

// Prints from the drive's state without changing it. The disc section is skipped when no medium is
// loaded, but the write page, busy lines and changed settings still follow.
void Show(const Drive& d) {
  const DriveModel& model = ModelOf(d.settings.kind);
  // An empty identity setting means "use the model's own text"; each of the three strings falls
  // back separately.
  const std::string vendor = d.settings.vendor.empty() ? model.vendor : d.settings.vendor;
  const std::string product = d.settings.product.empty() ? model.product : d.settings.product;
  const std::string revision = d.settings.revision.empty() ? model.revision : d.settings.revision;
  std::printf("drive       %s \"%s\" \"%s\" \"%s\", ASPI target %d%s%s\n", model.name, vendor.c_str(),
              product.c_str(), revision.c_str(), d.settings.target, d.settings.letter.empty() ? "" : ", letter ",
              d.settings.letter.c_str());
  std::printf("tray        %s\n", d.trayOpen ? "open" : "closed");
  const Disc& disc = d.disc;
  if (disc.medium == Medium::None) {
    std::printf("medium      none\n");
  } else {
    const bool dvd = IsDvd(disc.medium);
    std::printf("medium      %s (profile %04Xh), capacity %u blocks\n", NameOf(disc.medium), disc.Info().profile,
                disc.capacity);
    int complete = 0;
    for (const Session& s : disc.sessions) complete += s.closed ? 1 : 0;
    std::printf("status      %s, last session %s, %d complete session(s)%s\n", StatusName(disc.Status()),
                SessionStateName(disc.LastSessionState()), complete, disc.Info().erasable ? ", erasable" : "");
    // A running background format takes precedence: if the border is intermediate as well, only
    // the format is mentioned.
    if (disc.formatted)
      std::printf("formatted   %u blocks%s\n", disc.formattedBlocks,
                  disc.backgroundFormat == 2   ? " (background format running)"
                  : disc.borderIntermediate    ? " (last border intermediate)"
                                               : "");
    // The method gives the break in effect, while the field of nearly the same name is nonzero
    // only when a value was set. The field therefore picks the wording, not the number.
    if (IsDoubleLayer(disc.medium))
      std::printf("layer 0     %u blocks (%s)\n", disc.Layer0Blocks(),
                  disc.layer0Blocks ? "set by the host" : "the drive's break");
    // Session numbers start at 1, so 0 matches none and the first track prints its session
    // heading.
    int sessionNo = 0;
    for (const TrackView& t : disc.Tracks()) {
      if (t.session != sessionNo) {
        sessionNo = t.session;
        // The test keeps the index inside the list. With two stored sessions, a track view in
        // session 3 is shown as closed rather than read past the end.
        const bool closed = size_t(sessionNo) <= disc.sessions.size() ? disc.sessions[sessionNo - 1].closed : true;
        std::printf("session %d   %s\n", sessionNo, closed ? "closed" : "open");
      }
      std::printf("  track %-3d start %-8u size %-8u", t.number, t.start, t.size);
      // The next writable address and the last recorded one mean something only when their valid
      // flags are set, so each is printed under its own flag.
      if (t.nwaValid) std::printf(" next writable %-8u free %-8u", t.nwa, t.freeBlocks);
      if (t.lraValid) std::printf(" last recorded %u", t.lastRecorded);
      std::printf("%s%s%s\n", t.reserved ? " (reserved)" : "", t.invisible ? " (incomplete)" : "",
                  t.blank ? " (blank)" : "");
    }
    if (!disc.timestamp.empty()) std::printf("time stamp  %s\n", disc.timestamp.c_str());
    std::printf("speeds      write %s", SpeedText(d.CurrentWriteSpeed(), dvd, IsBd(disc.medium)).c_str());
    std::printf(" of");
    for (uint16_t s : WriteSpeeds(d.settings.kind, disc.medium)) std::printf(" %u", s);
    std::printf(", read %u\n", d.CurrentReadSpeed());
  }
  // Unpacks the bit fields of the MMC write parameters page. With p[2] = 0x61 the type is 1, test
  // write is off, BUFE is on and the link size is marked valid; p[3] = 0xC5 gives multi-session 3
  // and track mode 5.
  const auto& p = d.writeParams;
  std::printf("write page  type %d, multi-session %d, test write %s, BUFE %s, track mode %d, block type %d, link %d%s\n",
              p[2] & 0x0F, p[3] >> 6, (p[2] & 0x10) ? "on" : "off", (p[2] & 0x40) ? "on" : "off", p[3] & 0x0F,
              p[4] & 0x0F, p[5], (p[2] & 0x20) ? " (valid)" : "");
  if (d.longOp) std::printf("busy        ASC %02Xh/%02Xh for %d more poll(s)\n", d.longOp->sense.asc, d.longOp->sense.ascq,
                            d.longOp->pollsLeft);
  if (d.becomingReadyPolls) std::printf("busy        becoming ready for %d more poll(s)\n", d.becomingReadyPolls);
  // A default-built Settings is the yardstick: only values whose text differs from it are listed,
  // and the drive.* keys are left out.
  const Settings defaults;
  for (const std::string& key : SettingKeys()) {
    if (key.rfind("drive.", 0) == 0) continue;
    const std::string value = GetSetting(d.settings, key);
    if (value != GetSetting(defaults, key)) std::printf("setting     %s = %s\n", key.c_str(), value.c_str());
  }
}

}  // namespace

// Opens the recorder before looking at the verb, so even an unknown verb needs a folder that
// opens. Verbs that change the drive go through Modify, those that only read it through Inspect.
int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string dir = argv[1];
  const std::string verb = argv[2];
  // With exactly three arguments both iterators are equal and args is empty, which is why the
  // verbs check its size before indexing.
  std::vector<std::string> args(argv + 3, argv + argc);
  std::string error;
  std::unique_ptr<Recorder> rec = Recorder::Open(dir, &error);
  if (!rec) {
    std::fprintf(stderr, "vrec: %s\n", error.c_str());
    return 1;
  }
  if (verb == "new") {
    if (args.empty() || args.size() > 3) return Usage();
    Medium m;
    if (!MediumFromName(args[0], &m)) {
      std::fprintf(stderr, "vrec: unknown medium %s\n", args[0].c_str());
      return Usage();
    }
    const std::string image = args.size() > 1 ? args[1] : "";
    // The flag counts only in third place, after an image name; any other word there leads to the
    // usage text.
    const bool appendable = args.size() > 2 && args[2] == "--appendable";
    if (args.size() > 2 && !appendable) return Usage();
    if (!rec->NewDisc(m, image, &error, appendable)) {
      std::fprintf(stderr, "vrec: %s\n", error.c_str());
      return 1;
    }
    // Only a note: the disc has already been made, and the exit code stays 0. The kind can still
    // be changed afterwards with the command it suggests.
    rec->Inspect([m](const Drive& d) {
      if (m != Medium::None && !DriveReads(d.settings.kind, m))
        std::fprintf(stderr, "vrec: note: a %s does not read %s (vrec DIR set drive.kind bd-writer)\n",
                     ModelOf(d.settings.kind).name, NameOf(m));
    });
  } else if (verb == "show") {
    rec->Inspect([](const Drive& d) { Show(d); });
  } else if (verb == "eject") {
    rec->Modify([](Drive& d) { d.OpenTray(); });
  } else if (verb == "load") {
    rec->Modify([](Drive& d) { d.CloseTray(); });
  } else if (verb == "set") {
    if (args.size() != 2) return Usage();
    // The callback's outcome comes back through ok and error, both captured by reference.
    bool ok = true;
    rec->Modify([&](Drive& d) { ok = SetSetting(d.settings, args[0], args[1], &error); });
    if (!ok) {
      std::fprintf(stderr, "vrec: %s\n", error.c_str());
      return 1;
    }
  } else if (verb == "get") {
    if (args.size() != 1) return Usage();
    std::string value;
    bool known = false;
    rec->Inspect([&](const Drive& d) {
      // The key list decides whether the name exists; the text from GetSetting is printed only if
      // it does.
      for (const std::string& key : SettingKeys()) known = known || key == args[0];
      value = GetSetting(d.settings, args[0]);
    });
    if (!known) {
      std::fprintf(stderr, "vrec: unknown setting %s\n", args[0].c_str());
      return 1;
    }
    std::printf("%s\n", value.c_str());
  } else if (verb == "settings") {
    rec->Inspect([](const Drive& d) {
      for (const std::string& key : SettingKeys())
        std::printf("%-30s %s\n", key.c_str(), GetSetting(d.settings, key).c_str());
    });
  } else if (verb == "log") {
    if (!args.empty() && args[0] == "clear") {
      // Lets go of the recorder before its log is replaced by an empty file. The exit code then
      // reports whether that write worked.
      rec.reset();
      return WriteWholeFileAtomically(JoinPath(dir, "commands.log"), "") ? 0 : 1;
    }
    std::string text;
    // A log that cannot be read prints nothing, and the command still exits with 0.
    if (ReadWholeFile(JoinPath(dir, "commands.log"), &text)) std::fputs(text.c_str(), stdout);
  } else {
    return Usage();
  }
  return 0;
}

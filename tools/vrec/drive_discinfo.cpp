// What the disc holds: capacity, format capacities, TOC, ATIP, disc and
// track information.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/vrec/bytes.h"
#include "tools/vrec/drive.h"

namespace vrec {

// The reply names the last block, so a recorded end of 1000 is sent as 999. With nothing recorded
// the subtraction would wrap to FFFFFFFFh, so 0 is sent instead.
Reply Drive::ReadCapacity(const Command& c) {
  Reply r;
  if (!CheckReady(r)) return r;
  uint8_t data[8] = {};
  const uint32_t end = disc.RecordedEnd();
  PutBe32(data, end ? end - 1 : 0);
  PutBe32(data + 4, kBlockSize);
  return DataIn(c, data, sizeof data, sizeof data);
}

// Skips CheckReady, so it also answers with the tray open or no disc, from the drive kind alone.
// The first descriptor gives the present state and size; those after it are the formats on offer,
// which FormatUnit and FormatBdR check against the same constants.
Reply Drive::ReadFormatCapacities(const Command& c) {
  const uint32_t allocation = Be16(c.cdb + 7);
  std::vector<uint8_t> d(4, 0);
  // Appends one 8-byte descriptor. The first takes a plain state code as its type byte; the
  // offered formats hold their type in the upper six bits, so 26h goes out as 98h, and FORMAT UNIT
  // gets it back with a right shift by two.
  auto descriptor = [&d](uint32_t blocks, uint8_t typeByte, uint32_t parameter) {
    uint8_t e[8];
    PutBe32(e, blocks);
    e[4] = typeByte;
    PutBe24(e + 5, parameter);
    d.insert(d.end(), e, e + 8);
  };
  constexpr uint8_t kUnformatted = 0x01, kFormatted = 0x02, kNoMedium = 0x03;
  if (!MediumPresent()) {
    descriptor(settings.kind == DriveKind::BdWriter    ? kBdBlocks
               : settings.kind == DriveKind::DvdWriter ? kDvdPlusBlocks
                                                       : kCd80Blocks,
               kNoMedium, kBlockSize);
  } else {
    const Disc& x = disc;
    switch (x.medium) {
      case Medium::DvdPlusRw:
        descriptor(x.formatted ? x.formattedBlocks : x.capacity, x.formatted ? kFormatted : kUnformatted, kBlockSize);
        descriptor(x.capacity, 0x26 << 2, 0);
        break;
      case Medium::BdRe: {
        // Full format with the default spares (00h), with spare areas of
        // three sizes (30h, the parameter the spare clusters), without
        // spares (31h).
        descriptor(x.formatted ? x.formattedBlocks : x.capacity, x.formatted ? kFormatted : kUnformatted, kBlockSize);
        // FormatUnit accepts for each type just the sizes listed here (and a formatted disc's own
        // size for 30h), so a change to these lines needs the same change there.
        descriptor(kBdReDefaultBlocks, 0x00 << 2, kBdDefaultSpareClusters);
        for (uint32_t spare : kBdReSpareChoices) descriptor(kBdBlocks - spare * kBdCluster, 0x30 << 2, spare);
        descriptor(kBdBlocks, 0x31 << 2, kBlockSize);
        break;
      }
      case Medium::BdR:
        // A blank BD-R may still be given spare areas (32h), once.
        if (x.Status() == DiscStatus::Blank && !x.formatted) {
          descriptor(x.capacity, kUnformatted, kBlockSize);
          for (uint32_t spare : kBdReSpareChoices) descriptor(kBdBlocks - spare * kBdCluster, 0x32 << 2, spare);
        } else {
          // After FormatBdR the capacity is already the reduced size, so a formatted but blank
          // disc reports that. A recorded disc reports what it holds, at least one block, so that
          // the size is never 0.
          descriptor(x.Status() == DiscStatus::Blank ? x.capacity : std::max(x.RecordedEnd(), 1u), kFormatted,
                     kBlockSize);
        }
        break;
      case Medium::DvdRam:
        descriptor(x.formatted ? x.formattedBlocks : x.capacity, x.formatted ? kFormatted : kUnformatted, kBlockSize);
        descriptor(x.capacity, 0x00 << 2, kBlockSize);
        break;
      case Medium::DvdRwRestricted:
      case Medium::DvdRwSequential: {
        const bool ro = x.medium == Medium::DvdRwRestricted;
        descriptor(ro ? x.formattedBlocks : x.capacity, ro ? kFormatted : kUnformatted, kBlockSize);
        descriptor(x.capacity, 0x10 << 2, kDvdEccBlock);
        descriptor(x.capacity, 0x15 << 2, kDvdEccBlock);
        // Growing the last border needs a disc already in restricted overwrite; FormatUnit refuses
        // 13h on a sequential one.
        if (ro) descriptor(x.capacity, 0x13 << 2, kDvdEccBlock);
        break;
      }
      default:
        if (x.Status() == DiscStatus::Blank) descriptor(x.capacity, kUnformatted, kBlockSize);
        else descriptor(std::max(x.RecordedEnd(), 1u), kFormatted, kBlockSize);
        break;
    }
  }
  // The length leaves out the 4-byte header: two descriptors make 20 bytes, and 16 is stored.
  d[3] = uint8_t(d.size() - 4);
  return DataIn(c, d.data(), d.size(), allocation);
}

namespace {

// A track as the TOC shows it. Numbers and sessions count from 1, and `end` is the block after the
// last one, so the end of the last track serves as the lead-out address.
struct TocTrack {
  int number;
  int session;
  uint32_t start;
  uint32_t end;
};

// Tracks of the complete sessions; only these appear in the TOC.
std::vector<TocTrack> CompleteTracks(const Disc& d) {
  std::vector<TocTrack> out;
  // Media written at random have no session list; once formatted, the whole formatted area stands
  // as one track. Unformatted, the list stays empty and ReadToc refuses the command.
  if (!d.Info().sequential && d.sessions.empty()) {
    if (d.formatted) out.push_back({1, 1, 0, d.formattedBlocks});
    return out;
  }
  int number = 0;
  for (int si = 0; si < int(d.sessions.size()); ++si) {
    for (const Track& t : d.sessions[si].tracks) {
      // Counts open tracks too, so that a number stays the track's position on the disc. With
      // tracks 1 and 2 in a closed session and track 3 in an open one, the result is 1 and 2.
      ++number;
      if (d.sessions[si].closed && t.closed) out.push_back({number, si + 1, t.start, t.start + t.Size()});
    }
  }
  return out;
}

// Used for tracks and, with AAh as the track number, for the lead-out. `msf` selects the form of
// the 4-byte address.
void PutTocDescriptor(std::vector<uint8_t>& d, int track, int64_t lba, bool msf, uint8_t adrControl = 0x14) {
  uint8_t e[8] = {};
  e[1] = adrControl;  // ADR 1, data track recorded uninterrupted
  e[2] = uint8_t(track);
  PutAddress(e + 4, lba, msf);
  d.insert(d.end(), e, e + 8);
}

// One 11-byte descriptor of the full TOC (Q sub-channel of the lead-in),
// addresses in binary minutes, seconds and frames.
void PutFullTocDescriptor(std::vector<uint8_t>& d, int session, uint8_t adrControl, uint8_t point, Msf time,
                          Msf p) {
  const uint8_t e[11] = {uint8_t(session), adrControl, 0, point, time.m, time.s, time.f, 0, p.m, p.s, p.f};
  d.insert(d.end(), e, e + 11);
}

// The full TOC of a CD: per complete session its first and last track
// (A0h, A1h), lead-out (A2h) and tracks; on a disc open for another session
// the next program area (B0h, mode 5); the first lead-in (C0h) from the ATIP.
void PutFullToc(std::vector<uint8_t>& d, const Disc& disc, const std::vector<TocTrack>& tracks) {
  // Needs at least one track, since front() and back() of an empty vector are undefined; ReadToc
  // returns before this when there is none.
  d[2] = uint8_t(tracks.front().session);
  d[3] = uint8_t(tracks.back().session);
  const Msf none{0, 0, 0};
  for (int s = tracks.front().session; s <= tracks.back().session; ++s) {
    std::vector<TocTrack> in;
    for (const TocTrack& t : tracks)
      if (t.session == s) in.push_back(t);
    if (in.empty()) continue;
    // A0h and A1h carry a track number in the minutes field in place of an address.
    PutFullTocDescriptor(d, s, 0x14, 0xA0, none, Msf{uint8_t(in.front().number), 0x00, 0});  // CD-ROM disc
    PutFullTocDescriptor(d, s, 0x14, 0xA1, none, Msf{uint8_t(in.back().number), 0, 0});
    PutFullTocDescriptor(d, s, 0x14, 0xA2, none, MsfFromLba(in.back().end));
    if (disc.Status() == DiscStatus::Appendable) {
      // Tells how many mode 5 entries the session has: B0h and C0h in the first, B0h alone in
      // later ones. It must agree with the condition that adds C0h below.
      const uint8_t pointers = uint8_t(s == tracks.front().session ? 2 : 1);
      // The next program area begins with the pre-gap of its first track.
      const Msf next = MsfFromLba(int64_t(disc.NextWritableAddress()) - kCdTrackPregap);
      const Msf outer = MsfFromLba(disc.capacity);
      const uint8_t e[11] = {uint8_t(s), 0x54, 0, 0xB0, next.m, next.s, next.f, pointers, outer.m, outer.s, outer.f};
      d.insert(d.end(), e, e + 11);
      if (s == tracks.front().session) PutFullTocDescriptor(d, s, 0x54, 0xC0, Msf{0x80 | 0x50, 0, 0}, Msf{97, 26, 66});
    }
    for (const TocTrack& t : in) PutFullTocDescriptor(d, s, 0x14, uint8_t(t.number), none, MsfFromLba(t.start));
  }
}

}  // namespace

Reply Drive::ReadToc(const Command& c) {
  Reply r;
  if (!CheckReady(r)) return r;
  const bool msf = (c.cdb[1] & 0x02) != 0;
  int format = c.cdb[2] & 0x0F;
  // The format in byte 2 wins when it is not 0. Otherwise the top two bits of byte 9 count: 80h
  // there gives format 2, the full TOC.
  if (format == 0 && (c.cdb[9] & 0xC0)) format = c.cdb[9] >> 6;  // older callers put it in the control byte
  const int number = c.cdb[6];
  const uint32_t allocation = Be16(c.cdb + 7);
  std::vector<uint8_t> d(4, 0);

  // Handled before the track list is built, because a blank disc has an ATIP but no complete
  // track.
  if (format == 4) {  // ATIP
    if (!disc.Info().cd || !disc.Info().writable) return Check(sense::kInvalidFieldInCdb);
    d.resize(28, 0);
    d[4] = 0x80 | 0x50 | 0x05;          // writing power, reference speed
    d[5] = 0x00;
    d[6] = 0x80 | (disc.medium == Medium::CdRw ? 0x40 : 0x00);
    d[8] = 97; d[9] = 26; d[10] = 66;   // lead-in start
    const Msf leadOut = MsfFromLba(disc.capacity);
    d[12] = leadOut.m; d[13] = leadOut.s; d[14] = leadOut.f;
    // The length does not count its own two bytes: 28 bytes give 26.
    PutBe16(d.data(), uint32_t(d.size() - 2));
    return DataIn(c, d.data(), d.size(), allocation);
  }

  const std::vector<TocTrack> tracks = CompleteTracks(disc);
  if (tracks.empty()) return Check(sense::kInvalidFieldInCdb);  // blank: no TOC yet
  if (format == 0) {
    // Track 0 lists from the first track on, and AAh asks for the lead-out alone. Another number
    // past the last complete track is an error.
    if (number > tracks.back().number && number != 0xAA) return Check(sense::kInvalidFieldInCdb);
    d[2] = uint8_t(tracks.front().number);
    d[3] = uint8_t(tracks.back().number);
    for (const TocTrack& t : tracks)
      if (number != 0xAA && t.number >= number) PutTocDescriptor(d, t.number, t.start, msf);
    PutTocDescriptor(d, 0xAA, tracks.back().end, msf);
  } else if (format == 1) {
    d[2] = 1;
    d[3] = uint8_t(tracks.back().session);
    // The last track is only a starting value: the loop replaces it with the first track of the
    // same session, and must stop at the first match to do so.
    const TocTrack* first = &tracks.back();
    for (const TocTrack& t : tracks)
      if (t.session == tracks.back().session) { first = &t; break; }
    PutTocDescriptor(d, first->number, first->start, msf);
  } else if (format == 2 && disc.Info().cd) {
    // The full TOC has its own descriptor layout and holds minutes, seconds and frames whatever
    // the MSF bit says.
    PutFullToc(d, disc, tracks);
  } else {
    return Check(sense::kInvalidFieldInCdb);
  }
  PutBe16(d.data(), uint32_t(d.size() - 2));
  return DataIn(c, d.data(), d.size(), allocation);
}

Reply Drive::ReadDiscInformation(const Command& c) {
  Reply r;
  if (!CheckReady(r)) return r;
  if ((c.cdb[1] & 0x07) != 0) return Check(sense::kInvalidFieldInCdb);
  const uint32_t allocation = Be16(c.cdb + 7);
  uint8_t d[34] = {};
  PutBe16(d, sizeof d - 2);
  const DiscStatus status = disc.Status();
  // Packs three fields: erasable in bit 4, the state of the last session in bits 3 and 2, the disc
  // status in bits 1 and 0.
  d[2] = uint8_t((disc.Info().erasable ? 0x10 : 0) | uint8_t(disc.LastSessionState()) << 2 | uint8_t(status));
  d[3] = 1;  // first track on disc
  const int sessions = disc.SessionCount();
  const int firstLast = disc.FirstTrackInLastSession();
  const int lastLast = disc.LastTrackInLastSession();
  // Session and track numbers are split: low bytes here, high bytes in 9 to 11. Track 300 (012Ch)
  // puts 2Ch in byte 6 and 01h in byte 11.
  d[4] = uint8_t(sessions);
  d[5] = uint8_t(firstLast);
  d[6] = uint8_t(lastLast);
  d[7] = 0x20;  // URU: unrestricted use
  if (disc.medium == Medium::DvdPlusRw) d[7] |= disc.formatted ? disc.backgroundFormat : 0;
  d[8] = 0x00;  // CD-DA or CD-ROM disc
  d[9] = uint8_t(sessions >> 8);
  d[10] = uint8_t(firstLast >> 8);
  d[11] = uint8_t(lastLast >> 8);
  if (status == DiscStatus::Complete) {
    // Nothing can be added to a complete disc, so both the lead-in and lead-out addresses are
    // filled with FFh.
    std::memset(d + 16, 0xFF, 8);
  } else if (disc.Info().cd) {
    // Lead-in of the next session, and the last possible lead-out.
    PutAddress(d + 16, int64_t(disc.NextWritableAddress()) - (status == DiscStatus::Blank ? 0 : 4650), true);
    // The first lead-in does not follow from the next writable address, so the value just stored
    // is overwritten with the lead-in start that ReadToc reports in the ATIP.
    if (status == DiscStatus::Blank) { d[17] = 97; d[18] = 26; d[19] = 66; }
    PutAddress(d + 20, disc.capacity, true);
  } else {
    // Other media give both positions as plain block addresses.
    PutBe32(d + 16, disc.NextWritableAddress());
    PutBe32(d + 20, disc.capacity);
  }
  return DataIn(c, d, sizeof d, allocation);
}

// Finds one track by address, track number or session, then describes it from the view that
// Disc::Tracks() computes. Two settings can override the next writable address and its valid bit.
Reply Drive::ReadTrackInformation(const Command& c) {
  Reply r;
  if (!CheckReady(r)) return r;
  const uint32_t allocation = Be16(c.cdb + 7);
  const uint32_t value = Be32(c.cdb + 2);
  const std::vector<TrackView> tracks = disc.Tracks();
  const TrackView* found = nullptr;
  switch (c.cdb[1] & 0x03) {
    case 0:  // the track holding an LBA
      // An empty track counts as one block long, so it can still be found by its start address:
      // size 0 at 5000 matches 5000 and nothing else.
      for (const TrackView& t : tracks)
        if (value >= t.start && value < t.start + std::max(t.size, 1u)) { found = &t; break; }
      break;
    case 1:  // by track number; FFh is the incomplete track
      if (value == 0xFF) {
        for (const TrackView& t : tracks)
          if (t.invisible) found = &t;
      } else {
        for (const TrackView& t : tracks)
          if (uint32_t(t.number) == value) found = &t;
      }
      break;
    case 2:  // first track of a session
      for (const TrackView& t : tracks)
        if (uint32_t(t.session) == value) { found = &t; break; }
      break;
    default:
      break;
  }
  // Also reached for address type 3, which searches nothing.
  if (!found) return Check(sense::kInvalidFieldInCdb);
  const TrackView& t = *found;
  uint8_t d[48] = {};
  PutBe16(d, sizeof d - 2);
  d[2] = uint8_t(t.number);
  d[3] = uint8_t(t.session);
  // True for whatever is not a CD, BD included.
  const bool dvd = !disc.Info().cd;
  // A closed track loses the packet bit, while the data mode below stays incremental for the
  // sequential medium.
  const bool incremental = dvd && disc.Info().sequential && !t.closed;
  d[5] = uint8_t(dvd && disc.Info().sequential ? 0x05 : 0x04);  // data track, incremental on DVD-R
  // An incremental track is a packet track of variable packets (Packet/Inc 1, FP 0).
  d[6] = uint8_t((t.reserved ? 0x80 : 0) | (t.blank ? 0x40 : 0) | (incremental ? 0x20 : 0) |
                 (t.blank ? 0x0F : 0x01));
  // A negative setting leaves the disc's own answer; 1 forces the address valid, and another value
  // from 0 up forces it invalid.
  const bool nwaValid = settings.trackNwaValid >= 0 ? settings.trackNwaValid == 1 : t.nwaValid;
  d[7] = uint8_t((t.lraValid ? 0x02 : 0) | (nwaValid ? 0x01 : 0));
  PutBe32(d + 8, t.start);
  // Overridden separately from the valid bit, so the reply can carry an address while the bit is
  // clear, or the bit with address 0.
  PutBe32(d + 12, settings.trackNwa >= 0 ? uint32_t(settings.trackNwa) : t.nwaValid ? t.nwa : 0);
  PutBe32(d + 16, t.freeBlocks);
  PutBe32(d + 20, dvd ? kDvdEccBlock : 0);
  PutBe32(d + 24, t.size);
  PutBe32(d + 28, t.lraValid ? t.lastRecorded : 0);
  d[32] = uint8_t(t.number >> 8);
  d[33] = uint8_t(t.session >> 8);
  return DataIn(c, d, sizeof d, allocation);
}

}  // namespace vrec

/*
 * Keeps the recorded layout of a disc and answers the drive's questions from it: where the next
 * write may go, what can be read, how full or finished the disc is. It holds only addresses and
 * flags, not block contents. For sequential media the state is the list of sessions and tracks,
 * and operations that change it end by calling Normalize(), which restores the open session and
 * its incomplete track. Random-writable media leave that list empty and use the formatted flag and
 * size instead, so an empty list on such a medium selects the formatted-area answers. A write goes
 * through CheckWrite(), then Record() with the index it returned.
 */
#include "tools/vrec/disc.h"

#include <algorithm>

namespace vrec {

Disc Disc::Blank(Medium m) {
  Disc d;
  d.medium = m;
  d.capacity = InfoOf(m).capacity;
  if (m == Medium::DvdRam || m == Medium::DvdRwRestricted) {
    // Sold (or left by the last format) ready for random writing.
    d.formatted = true;
    d.formattedBlocks = d.capacity;
  }
  d.Normalize();
  return d;
}

// The disc is finalized, so no Normalize() is needed. On non-sequential media the non-empty
// session list is what makes Tracks(), RecordedEnd() and IsReadable() use the track instead of the
// formatted area.
Disc Disc::Prerecorded(Medium m, uint32_t blocks) {
  Disc d;
  d.medium = m;
  d.capacity = InfoOf(m).capacity;
  // An image larger than the medium's nominal size stretches the disc, so that its track still
  // fits inside the capacity.
  if (blocks > d.capacity) d.capacity = blocks;
  Session s;
  Track t;
  t.recorded = blocks;
  t.closed = true;
  s.tracks.push_back(t);
  s.closed = true;
  d.sessions.push_back(s);
  d.finalized = true;
  return d;
}

uint32_t Disc::Layer0Blocks() const {
  if (!IsDoubleLayer(medium)) return capacity;
  if (layer0Blocks) return layer0Blocks;
  // Half the disc, rounded down to a whole ECC block: a capacity of 100 gives 50, then 3 * 16 =
  // 48.
  return capacity / 2 / kDvdEccBlock * kDvdEccBlock;
}

void Disc::Reopen() {
  finalized = false;
  Normalize();
}

uint32_t Disc::Align(uint32_t lba) const {
  const uint32_t unit = BlockingOf(medium);
  // Rounds up to the medium's writing unit. With a unit of 16, 17 becomes 32 and 16 stays 16.
  return (lba + unit - 1) / unit * unit;
}

Session* Disc::OpenSession() {
  if (sessions.empty() || sessions.back().closed) return nullptr;
  return &sessions.back();
}
const Session* Disc::OpenSession() const {
  if (sessions.empty() || sessions.back().closed) return nullptr;
  return &sessions.back();
}

int Disc::ClosedSessionCount() const {
  int n = 0;
  for (const Session& s : sessions) n += s.closed ? 1 : 0;
  return n;
}

uint32_t Disc::NextWritableAddress() const {
  const Session* open = OpenSession();
  if (open && !open->tracks.empty()) {
    const Track& prev = open->tracks.back();
    // An open track without a reservation continues where its data stops. Normalize() never gets
    // here, as it asks only when the last track is closed or reserved, or there is none.
    if (!prev.closed && !prev.reserved) return prev.start + prev.recorded;
    // Size() is the whole reservation when there is one, however little of it is written. A CD
    // track at 0 with 1000 blocks reserved puts the next one at 1150, before alignment.
    uint32_t end = prev.start + prev.Size();
    return Align(end + (Info().cd ? kCdTrackPregap : 0));
  }
  // The first track of a new session: after the last closed session.
  for (auto s = sessions.rbegin(); s != sessions.rend(); ++s) {
    if (!s->closed || s->tracks.empty()) continue;
    const Track& last = s->tracks.back();
    // Only closed sessions count, so this is true when the second session is about to begin. A
    // first CD session ending at 1000 gives 1000 + 11400 = 12400, before alignment.
    const bool first = ClosedSessionCount() == 1;
    uint32_t gap = Info().cd   ? (first ? kCdFirstSessionGap : kCdLaterSessionGap)
                   : IsBd(medium) ? kBdSessionGap
                                  : (first ? kDvdFirstSessionGap : kDvdLaterSessionGap);
    return Align(last.start + last.Size() + gap);
  }
  return 0;
}

// Sequential media always end with an open session whose last track is the
// incomplete track, until the disc is finalized.
void Disc::Normalize() {
  // Calling this again on a layout already in order changes nothing. A finalized disc is left
  // alone, so callers must clear that flag first if they want it writable again.
  if (!Info().sequential || finalized) return;
  if (!OpenSession()) sessions.push_back(Session{});
  Session& s = sessions.back();
  if (s.tracks.empty() || s.tracks.back().closed || s.tracks.back().reserved) {
    Track t;
    // Must be computed before the push: afterwards the new track would be the last open one, and
    // its own start of 0 would come back.
    t.start = NextWritableAddress();
    s.tracks.push_back(t);
  }
}

// Disc order, counted from 0. CheckWrite() and Record() exchange positions in this list, and a
// track number is the position plus 1, so a position is good only until tracks are added or
// removed.
std::vector<Disc::TrackRef> Disc::AllTracks() const {
  std::vector<TrackRef> refs;
  for (int si = 0; si < int(sessions.size()); ++si)
    for (int ti = 0; ti < int(sessions[si].tracks.size()); ++ti) refs.push_back({si, ti});
  return refs;
}

DiscStatus Disc::Status() const {
  if (!Info().sequential) {
    // Pressed discs never have the formatted flag set, so they must be answered before it is
    // looked at.
    if (medium == Medium::CdRom || medium == Medium::DvdRom) return DiscStatus::Complete;
    return formatted ? DiscStatus::Complete : DiscStatus::Blank;
  }
  // A reservation alone already makes the disc appendable, because Empty() is false for a reserved
  // track with nothing written.
  if (finalized) return DiscStatus::Complete;
  for (const Session& s : sessions)
    for (const Track& t : s.tracks)
      if (!t.Empty()) return DiscStatus::Appendable;
  return DiscStatus::Blank;
}

// After a session close that allows another, Normalize() has already opened the next one, so the
// answer is Empty rather than Complete.
SessionState Disc::LastSessionState() const {
  if (!Info().sequential) {
    return Status() == DiscStatus::Blank ? SessionState::Empty : SessionState::Complete;
  }
  if (finalized) return SessionState::Complete;
  const Session* open = OpenSession();
  if (!open) return SessionState::Complete;
  for (const Track& t : open->tracks)
    if (!t.Empty()) return SessionState::Incomplete;
  return SessionState::Empty;
}

int Disc::SessionCount() const {
  if (!Info().sequential) return 1;
  return std::max<int>(1, int(sessions.size()));
}

int Disc::FirstTrackInLastSession() const {
  if (!Info().sequential || sessions.empty()) return 1;
  int n = 1;
  // Counts the tracks of the sessions before the last one. With 2 tracks in the first session and
  // 1 in the second, both the first and the last track number are 3.
  for (size_t i = 0; i + 1 < sessions.size(); ++i) n += int(sessions[i].tracks.size());
  return n;
}

int Disc::LastTrackInLastSession() const {
  if (!Info().sequential || sessions.empty()) return 1;
  int n = 0;
  for (const Session& s : sessions) n += int(s.tracks.size());
  return std::max(n, 1);
}

std::vector<TrackView> Disc::Tracks() const {
  std::vector<TrackView> views;
  if (!Info().sequential && !sessions.empty()) {
    // Pressed media: the recorded tracks as they are.
  } else if (!Info().sequential) {
    // A random-writable disc shows one track from block 0: the formatted area once formatted,
    // otherwise a blank track with the whole capacity free.
    TrackView v;
    v.number = 1;
    v.session = 1;
    v.size = formatted ? formattedBlocks : capacity;
    v.blank = !formatted;
    v.closed = formatted;
    if (!formatted) {
      v.nwaValid = true;
      v.freeBlocks = capacity;
    } else {
      v.lraValid = true;
      v.lastRecorded = formattedBlocks ? formattedBlocks - 1 : 0;
    }
    views.push_back(v);
    return views;
  }
  int number = 0;
  for (int si = 0; si < int(sessions.size()); ++si) {
    const Session& s = sessions[si];
    for (int ti = 0; ti < int(s.tracks.size()); ++ti) {
      const Track& t = s.tracks[ti];
      TrackView v;
      v.number = ++number;
      v.session = si + 1;
      v.start = t.start;
      v.closed = t.closed;
      v.reserved = t.reserved != 0;
      v.invisible = !t.closed && !t.reserved;
      v.lraValid = t.recorded > 0;
      v.lastRecorded = t.recorded ? t.start + t.recorded - 1 : 0;
      if (t.closed) {
        v.size = t.Size();
      } else {
        // An unreserved open track extends to the end of the disc. The max keeps the unsigned size
        // from wrapping when a session gap has put the start beyond the capacity. With start 400,
        // 100 recorded and capacity 1000, the size is 600, the next address 500 and 500 blocks are
        // free.
        const uint32_t end = t.reserved ? t.start + t.reserved : std::max(capacity, t.start);
        v.size = end - t.start;
        v.nwaValid = t.start + t.recorded < end;
        v.nwa = t.start + t.recorded;
        v.freeBlocks = end > v.nwa ? end - v.nwa : 0;
        v.blank = t.recorded == 0;
      }
      views.push_back(v);
    }
  }
  return views;
}

// The highest recorded address, so gaps between sessions lie inside the result, while reserved
// blocks not yet written don't extend it.
uint32_t Disc::RecordedEnd() const {
  if (!Info().sequential && sessions.empty()) return formatted ? formattedBlocks : 0;
  uint32_t end = 0;
  for (const Session& s : sessions)
    for (const Track& t : s.tracks)
      if (t.recorded) end = std::max(end, t.start + t.recorded);
  return end;
}

bool Disc::IsReadable(uint32_t lba, uint32_t count) const {
  // 64 bits, so that a large lba plus count can't wrap round and pass as a low address. The range
  // has to fit within the recorded blocks of a single track.
  const uint64_t last = uint64_t(lba) + count;
  if (!Info().sequential && sessions.empty()) return formatted && last <= formattedBlocks;
  for (const Session& s : sessions)
    for (const Track& t : s.tracks)
      if (lba >= t.start && last <= uint64_t(t.start) + t.recorded) return true;
  return false;
}

Sense Disc::CheckWrite(uint32_t lba, uint32_t count, int* trackIndex) const {
  const uint64_t end = uint64_t(lba) + count;
  if (finalized) return sense::kInvalidAddressForWrite;
  if (lba >= capacity || end > capacity) return sense::kLbaOutOfRange;
  const auto refs = AllTracks();
  for (int i = 0; i < int(refs.size()); ++i) {
    const Session& s = sessions[refs[i].session];
    const Track& t = s.tracks[refs[i].track];
    if (s.closed || t.closed) continue;
    // Writing is strictly sequential within a track: only the block right after its recorded ones
    // is accepted. *trackIndex is set on success only.
    if (lba != t.start + t.recorded) continue;
    if (t.reserved && end > uint64_t(t.start) + t.reserved) return sense::kLbaOutOfRange;
    *trackIndex = i;
    return sense::kNone;
  }
  return sense::kInvalidAddressForWrite;
}

// Does no checking of its own: the index must come from a CheckWrite() that passed for the same
// count, with no layout change in between.
void Disc::Record(int trackIndex, uint32_t count) {
  const auto refs = AllTracks();
  sessions[refs[trackIndex].session].tracks[refs[trackIndex].track].recorded += count;
}

bool Disc::TrackIsReserved(int trackIndex) const {
  const auto refs = AllTracks();
  return sessions[refs[trackIndex].session].tracks[refs[trackIndex].track].reserved != 0;
}

bool Disc::ReservedTrackFull() const {
  const Session* open = OpenSession();
  if (!open) return false;
  for (const Track& t : open->tracks)
    if (t.reserved && !t.closed && Align(t.recorded) >= t.reserved) return true;  // the drive pads the last ECC block
  return false;
}

Sense Disc::Reserve(uint32_t blocks) {
  Session* open = OpenSession();
  if (finalized || !open) return sense::kCommandSequenceError;
  // The track reserved is the incomplete one that Normalize() keeps last. Once it holds data it
  // can no longer be reserved.
  Track& t = open->tracks.back();
  if (!t.Empty() || t.closed) return sense::kCommandSequenceError;
  if (blocks == 0) return sense::kInvalidFieldInCdb;
  uint32_t size = Info().cd ? blocks : Align(blocks);
  // Tested after rounding up, since the rounded size is what the track will occupy.
  if (uint64_t(t.start) + size > capacity) return sense::kLbaOutOfRange;
  t.reserved = size;
  // Adds a new incomplete track behind the reservation, so several reservations can follow one
  // another. The push may move the tracks, so t must not be used after it.
  Normalize();
  return sense::kNone;
}

void Disc::CloseOpenTrack(Track& t) {
  if (t.reserved) {
    t.recorded = t.reserved;  // the drive pads the rest of the reservation
  } else if (!Info().cd) {
    t.recorded = Align(t.recorded);
  }
  t.closed = true;
}

Sense Disc::CloseTrack(int number) {
  if (finalized) return sense::kCommandSequenceError;
  const auto refs = AllTracks();
  int index = -1;
  if (number == 0xFF) {
    // Searches from the end, passing over the empty incomplete track, for the last open track with
    // data or a reservation.
    for (int i = int(refs.size()) - 1; i >= 0; --i) {
      const Track& t = sessions[refs[i].session].tracks[refs[i].track];
      if (!t.closed && !t.Empty()) { index = i; break; }
    }
    if (index < 0) return sense::kNone;  // nothing open: nothing to close
  } else {
    if (number < 1 || number > int(refs.size())) return sense::kInvalidFieldInCdb;
    index = number - 1;
  }
  Track& t = sessions[refs[index].session].tracks[refs[index].track];
  // Closing a closed or empty track succeeds and changes nothing.
  if (t.closed || t.Empty()) return sense::kNone;
  CloseOpenTrack(t);
  Normalize();
  return sense::kNone;
}

Sense Disc::CloseSession(bool allowNextSession) {
  if (finalized) return sense::kCommandSequenceError;
  Session* open = OpenSession();
  bool hasData = false;
  if (open)
    for (const Track& t : open->tracks) hasData = hasData || !t.Empty();
  if (!hasData) {
    if (ClosedSessionCount() == 0) return sense::kProgramAreaEmpty;
    // An appendable disc with nothing new: closing without a next session finalizes it.
    if (!allowNextSession) {
      // The open session holds nothing but its empty incomplete track, so it is dropped and the
      // disc ends with its last closed session.
      if (open) sessions.pop_back();
      finalized = true;
    }
    return sense::kNone;
  }
  std::vector<Track> kept;
  for (Track& t : open->tracks) {
    if (t.Empty() && !t.closed) continue;  // the unused incomplete track goes away
    // Reserved tracks without data also come here, as they don't count as empty, and are padded to
    // their full reservation.
    if (!t.closed) CloseOpenTrack(t);
    kept.push_back(t);
  }
  open->tracks = kept;
  open->closed = true;
  if (!allowNextSession) finalized = true;
  // Opens the next session unless the disc was just finalized. The list may grow, so the open
  // pointer is not to be used afterwards.
  Normalize();
  return sense::kNone;
}

Sense Disc::RecordSession(const std::vector<std::pair<uint32_t, uint32_t>>& tracks, bool allowNextSession) {
  Session* open = OpenSession();
  if (finalized || !open) return sense::kCommandSequenceError;
  // Drops the incomplete track too, since the caller supplies the start addresses. The tracks
  // enter already closed, so CloseSession() keeps their lengths without padding.
  open->tracks.clear();
  for (const auto& [start, blocks] : tracks) {
    Track t;
    t.start = start;
    t.recorded = blocks;
    t.closed = true;
    open->tracks.push_back(t);
  }
  return CloseSession(allowNextSession);
}

Sense Disc::BlankDisc() {
  // The medium changes first, because the capacity and Normalize() below go by it.
  if (medium == Medium::DvdRwRestricted) medium = Medium::DvdRwSequential;
  sessions.clear();
  finalized = false;
  formatted = false;
  formattedBlocks = 0;
  timestamp.clear();
  layer0Blocks = 0;
  capacity = Info().capacity;
  Normalize();
  return sense::kNone;
}

Sense Disc::BlankLastTrack() {
  if (!Info().sequential) return sense::kIncompatibleMedium;
  // Drop the unused incomplete track and the empty open session first.
  if (!finalized && !sessions.empty()) {
    Session& s = sessions.back();
    // Normalize() put these there, so they don't count as the last track. A finalized disc skips
    // this step.
    if (!s.closed && !s.tracks.empty() && s.tracks.back().Empty()) s.tracks.pop_back();
    if (!s.closed && s.tracks.empty()) sessions.pop_back();
  }
  if (sessions.empty()) {
    Normalize();
    return sense::kProgramAreaEmpty;
  }
  Session& s = sessions.back();
  // The last track may belong to a closed session, which is then reopened. On a CD with tracks at
  // 0 (1000 blocks) and 1150, removing the second makes Normalize() place the new incomplete track
  // at 1150 again, before alignment.
  s.tracks.pop_back();
  if (s.tracks.empty()) sessions.pop_back();
  else s.closed = false;
  finalized = false;
  Normalize();
  return sense::kNone;
}

Sense Disc::UncloseLastSession() {
  if (!Info().sequential) return sense::kIncompatibleMedium;
  if (!sessions.empty() && !sessions.back().closed) {
    bool empty = true;
    for (const Track& t : sessions.back().tracks) empty = empty && t.Empty();
    if (!empty) return sense::kCommandSequenceError;  // already open
    // An empty open session only marks where the next one would start, so it goes and the closed
    // one before it becomes the last.
    sessions.pop_back();
  }
  if (sessions.empty()) {
    Normalize();
    return sense::kProgramAreaEmpty;
  }
  sessions.back().closed = false;
  finalized = false;
  // The tracks of the reopened session stay closed, so an incomplete track is appended to that
  // session, without the gap between sessions.
  Normalize();
  return sense::kNone;
}

Sense Disc::BlankLastSession() {
  if (!Info().sequential) return sense::kIncompatibleMedium;
  if (!sessions.empty() && !sessions.back().closed) {
    bool empty = true;
    for (const Track& t : sessions.back().tracks) empty = empty && t.Empty();
    // Only an empty open session is skipped. One with data is itself the last session, and is the
    // one removed below.
    if (empty) sessions.pop_back();
  }
  if (sessions.empty()) {
    Normalize();
    return sense::kProgramAreaEmpty;
  }
  sessions.pop_back();
  finalized = false;
  Normalize();
  return sense::kNone;
}

void Disc::Format(Medium resultingMedium, uint32_t blocks) {
  // Set before the capacity is read, which depends on it.
  medium = resultingMedium;
  capacity = Info().capacity;
  sessions.clear();
  finalized = false;
  formatted = true;
  // A size of 0 or one beyond the disc means the whole capacity.
  formattedBlocks = blocks == 0 || blocks > capacity ? capacity : blocks;
  borderIntermediate = false;
  backgroundFormat = medium == Medium::DvdPlusRw ? 2 : 0;
}

}  // namespace vrec

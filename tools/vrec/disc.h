#pragma once
// The recorded layout of one disc: sessions, tracks, next writable
// addresses, status. Sequential media keep an open last session whose last
// track is the incomplete ("invisible") track; random-writable media have
// one formatted area.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vrec/media.h"
#include "tools/vrec/sense.h"

namespace vrec {

// Lead-out of the session just closed, lead-in and pre-gap of the next one.
constexpr uint32_t kCdFirstSessionGap = 11400;  // 6750 + 4500 + 150
constexpr uint32_t kCdLaterSessionGap = 6900;   // 2250 + 4500 + 150
constexpr uint32_t kCdTrackPregap = 150;        // between tracks of one session
// Border-out and border-in (DVD-R/-RW) or session closure (DVD+R).
constexpr uint32_t kDvdFirstSessionGap = 16384;
constexpr uint32_t kDvdLaterSessionGap = 3072;
constexpr uint32_t kDvdEccBlock = 16;
// What a closed BD-R session leaves before the next one (the recorder's own figure).
constexpr uint32_t kBdSessionGap = 4096;

struct Track {
  uint32_t start = 0;
  uint32_t recorded = 0;  // blocks written from start (padding included once closed)
  uint32_t reserved = 0;  // size given by RESERVE TRACK, 0 when not reserved
  bool closed = false;
  uint32_t Size() const { return reserved ? reserved : recorded; }
  bool Empty() const { return recorded == 0 && reserved == 0; }
};

struct Session {
  std::vector<Track> tracks;
  bool closed = false;
};

enum class DiscStatus : uint8_t { Blank = 0, Appendable = 1, Complete = 2 };
enum class SessionState : uint8_t { Empty = 0, Incomplete = 1, Complete = 3 };

// One track as READ TRACK INFORMATION describes it.
struct TrackView {
  int number = 0, session = 0;
  uint32_t start = 0, size = 0, nwa = 0, freeBlocks = 0, lastRecorded = 0;
  bool nwaValid = false, lraValid = false, blank = false, reserved = false, invisible = false;
  bool closed = false;
};

class Disc {
 public:
  Medium medium = Medium::None;
  uint32_t capacity = 0;
  std::vector<Session> sessions;
  bool finalized = false;
  bool formatted = false;       // random-writable media
  uint32_t formattedBlocks = 0;
  uint8_t backgroundFormat = 0;  // DVD+RW: 0 none, 2 running, 3 complete
  // Restricted-overwrite DVD-RW after a quick format: the last border is
  // intermediate (no lead-out yet) until a session close completes it.
  bool borderIntermediate = false;
  std::string timestamp;         // DVD-R time stamp, "yyyymmddhhnnss"
  // Double-layer DVD: blocks of layer 0 as the host set them (SEND DVD
  // STRUCTURE 20h); 0 leaves the break to the drive, half the disc.
  uint32_t layer0Blocks = 0;

  static Disc Blank(Medium m);
  // A pressed disc (or an already burnt one) with one complete session of `blocks`.
  static Disc Prerecorded(Medium m, uint32_t blocks);
  // Makes a finalized sequential disc appendable after its last session.
  void Reopen();

  const MediumInfo& Info() const { return InfoOf(medium); }
  // Blocks of layer 0 on a double-layer disc (the whole capacity on one layer).
  uint32_t Layer0Blocks() const;
  DiscStatus Status() const;
  SessionState LastSessionState() const;
  // Numbers as READ DISC INFORMATION reports them (the open session counts).
  int SessionCount() const;
  int FirstTrackInLastSession() const;
  int LastTrackInLastSession() const;
  std::vector<TrackView> Tracks() const;
  // Blocks 0..n-1 of the disc a reader can see, for READ CAPACITY; 0 when blank.
  uint32_t RecordedEnd() const;
  bool IsReadable(uint32_t lba, uint32_t count) const;
  // Start of the track that a new session would begin with (the invisible track).
  uint32_t NextWritableAddress() const;

  // Sequential recording. CheckWrite finds the open track whose next
  // writable address is lba; Record then adds the blocks to it.
  Sense CheckWrite(uint32_t lba, uint32_t count, int* trackIndex) const;
  void Record(int trackIndex, uint32_t count);
  bool TrackIsReserved(int trackIndex) const;
  // The open session's reserved track holds every block it reserved.
  bool ReservedTrackFull() const;
  Sense Reserve(uint32_t blocks);
  Sense CloseTrack(int number);              // 0xFF: the incomplete track
  Sense CloseSession(bool allowNextSession);  // closes the open session
  // A session written at once: its tracks (start, blocks), then closed.
  Sense RecordSession(const std::vector<std::pair<uint32_t, uint32_t>>& tracks, bool allowNextSession);
  // Blanking of rewritable sequential media; types as the BLANK command.
  Sense BlankDisc();
  Sense BlankLastTrack();
  Sense UncloseLastSession();
  Sense BlankLastSession();
  void Format(Medium resultingMedium, uint32_t blocks);

 private:
  struct TrackRef { int session, track; };
  std::vector<TrackRef> AllTracks() const;
  void Normalize();
  uint32_t Align(uint32_t lba) const;
  void CloseOpenTrack(Track& t);
  Session* OpenSession();
  const Session* OpenSession() const;
  int ClosedSessionCount() const;
};

}  // namespace vrec

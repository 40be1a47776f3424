#include "tools/vrec/preload/unit.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/vrec/bytes.h"
#include "tools/vrec/opcodes.h"
#include "tools/vrec/preload/real_calls.h"
#include "tools/vrec/recorder.h"

namespace vrec {
namespace preload {
namespace {

// The block node of the first SCSI CD-ROM (major 11) and the first generic
// SCSI node (major 21).
constexpr unsigned kBlockMajor = 11, kGenericMajor = 21;
constexpr int kSgVersion = 30536;  // the sg driver version 3.5.36
// Host status values in SG_IO's numbering; Pass picks one when a command gets no SCSI status at
// all.
constexpr uint8_t kDidNoConnect = 0x01, kDidTimeOut = 0x03, kDidError = 0x07;
constexpr uint8_t kDriverSense = 0x08;
// Controls the C library's headers leave out (Linux SCSI documentation).
constexpr unsigned long kSgGetAccessCount = 0x2289;
constexpr unsigned long kScsiGetIdLun = 0x5382;
constexpr unsigned long kScsiGetBusNumber = 0x5386;
// Write uses the same limit for its WRITE(10) commands.
constexpr uint32_t kMaxReadBlocks = 32;  // blocks per READ(10) of a block read

// Slot 0 of each array belongs to Node::None and stays empty. EnsureStandIns loops over 1 and 2,
// so Block and Generic must keep those values.
struct Folder {
  std::string dir;
  std::string standIn[3];  // by Node
  uint64_t dev[3]{};
  uint64_t ino[3]{};
};

// The environment is read once, at the first call; later changes to the variable have no effect.
// Unset or empty leaves dir empty, which Enabled takes as switched off.
const Folder& TheFolder() {
  static const Folder f = [] {
    Folder f;
    const char* dir = std::getenv("VREC_UNIT_DIR");
    if (!dir || !*dir) return f;
    f.dir = dir;
    f.standIn[int(Node::Block)] = f.dir + "/node.sr0";
    f.standIn[int(Node::Generic)] = f.dir + "/node.sg0";
    return f;
  }();
  return f;
}

// The stand-in files exist from the first look at a node on.
bool EnsureStandIns() {
  // The outcome of the single attempt is kept: after a failure each later call returns false
  // without trying again.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    Folder& f = const_cast<Folder&>(TheFolder());
    if (f.dir.empty()) return;
    ::mkdir(f.dir.c_str(), 0755);
    // A failed mkdir is passed over because the folder may exist already. If it really cannot be
    // made, the opens below fail and clear this flag.
    ok = true;
    for (int n = 1; n <= 2; ++n) {
      // Goes through Real() so that the open does not come back into the interposed entry points.
      int fd = Real().open(f.standIn[n].c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      struct stat64 st;
      if (fd < 0 || Real().fstat(fd, &st) != 0) {
        ok = false;
      } else {
        // These two numbers identify the file whatever path or descriptor leads to it; Recognise
        // compares against them.
        f.dev[n] = st.st_dev;
        f.ino[n] = st.st_ino;
      }
      if (fd >= 0) Real().close(fd);
    }
  });
  return ok;
}

// The recorder of this process; a forked child opens its own (the parent's
// copy is left alone, never saved from the child).
struct ProcessRecorder {
  std::mutex lock;
  // The process that opened `recorder`. After a fork the child finds its parent's number here and
  // so does not use the inherited pointer.
  pid_t pid = 0;
  Recorder* recorder = nullptr;
};

// Allocated once and never freed, so the exit handler can still read it while static objects are
// being destroyed.
ProcessRecorder& Proc() {
  static ProcessRecorder* p = new ProcessRecorder;
  return *p;
}

Recorder* TheRecorder() {
  ProcessRecorder& p = Proc();
  std::lock_guard<std::mutex> guard(p.lock);
  if (p.recorder && p.pid == ::getpid()) return p.recorder;
  std::string error;
  std::unique_ptr<Recorder> r = Recorder::Open(TheFolder().dir, &error);
  // Nothing is remembered about a failure, so the next command tries to open the folder again.
  if (!r) {
    std::fprintf(stderr, "vrec unit: %s\n", error.c_str());
    return nullptr;
  }
  // Ownership ends up in the raw pointer, which is never deleted; in a forked child this
  // overwrites the parent's pointer without touching the object.
  p.recorder = r.release();
  p.pid = ::getpid();
  static bool registered = false;
  if (!registered) {
    registered = true;
    // Exit handlers survive a fork. The pid check keeps a child that never opened its own recorder
    // from saving the parent's state.
    std::atexit([] {
      ProcessRecorder& q = Proc();
      if (q.recorder && q.pid == ::getpid()) q.recorder->TrySave();
    });
  }
  return p.recorder;
}

bool UnitGone(Recorder& r) {
  bool gone = false;
  r.Inspect([&gone](const Drive& d) { gone = d.settings.vanished; });
  return gone;
}

// The descriptor table: which descriptors are nodes, and the disc size the
// node had when opened (the block layer's capacity).
struct FdInfo {
  Node node = Node::None;
  // Zero for the generic node and when no capacity could be read; block reads then report end of
  // file at once.
  uint64_t sizeBytes = 0;
  unsigned timeoutMs = 60000;
  int reservedSize = 32768;
};

struct FdTable {
  std::mutex lock;
  std::map<int, FdInfo> fds;
  // Follows the number of entries in `fds`. Being atomic, it lets NodeOfFd dismiss ordinary
  // descriptors without the lock while no node is open.
  std::atomic<int> count{0};
};

FdTable& Table() {
  static FdTable* t = new FdTable;
  return *t;
}

// One command through the recorder.
struct Exchange {
  Reply reply;
  bool delivered = false;  // false: the unit is gone or the process has no recorder
};

// `out` is data for the unit and `in` is room for its answer; callers pass null and 0 for the side
// they don't use. The buffers are only borrowed for the call.
Exchange Run(const uint8_t* cdb, size_t cdbLen, const uint8_t* out, uint32_t outLen, uint8_t* in, uint32_t inCap) {
  Exchange e;
  Recorder* r = TheRecorder();
  if (!r) return e;
  Command c;
  c.cdb = cdb;
  c.cdbLen = cdbLen;
  c.dataOut = out;
  c.dataOutLen = outLen;
  c.dataIn = in;
  c.dataInCap = inCap;
  e.reply = r->Execute(c);
  // A command that hangs or disagrees about its data length still counts as delivered; Pass tells
  // these cases apart by reply.delivery.
  e.delivered = e.reply.delivery != Delivery::UnitGone;
  return e;
}

bool Good(const Exchange& e) {
  return e.delivered && e.reply.delivery == Delivery::Done && e.reply.status == ScsiStatus::Good;
}

// The capacity the block layer takes at open: READ CAPACITY, asked again
// while the unit becomes ready or reports a medium change, as the kernel
// retries it.
uint64_t CapacityBytes() {
  // Twenty attempts with 50 ms after each give the unit about one second to become ready.
  constexpr int kAttempts = 20;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    uint8_t cdb[10] = {op::kReadCapacity};
    uint8_t data[8] = {};
    Exchange e = Run(cdb, sizeof cdb, nullptr, 0, data, sizeof data);
    // The reply holds the last block's address, not the count, hence the added one. A last LBA of
    // 359,846 with 2048-byte blocks gives 359,847 * 2048 = 736,966,656 bytes. Widening to 64 bits
    // before the multiplication keeps large discs from overflowing.
    if (Good(e) && e.reply.dataInLen >= 8) return (uint64_t(Be32(data)) + 1) * Be32(data + 4);
    const Sense s = e.reply.sense;
    // Sense key NOT READY is retried only with code 04h, a unit on its way to ready. A drive
    // without a disc reports another code and gets capacity 0 at once.
    const bool transient = e.delivered && e.reply.status == ScsiStatus::CheckCondition &&
                           (s.key == key::kUnitAttention || (s.key == key::kNotReady && s.asc == 0x04));
    if (!transient) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// Returns a copy, so callers can use it without holding the lock. An unknown descriptor yields the
// defaults, with Node::None.
FdInfo InfoOf(int fd) {
  FdTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.fds.find(fd);
  return found == t.fds.end() ? FdInfo{} : found->second;
}

// `f` runs with the table locked and must not call back into the table functions, as the mutex is
// not recursive. An unknown descriptor is silently ignored.
void Update(int fd, const std::function<void(FdInfo&)>& f) {
  FdTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.fds.find(fd);
  if (found != t.fds.end()) f(found->second);
}

bool MediumPresent(Recorder& r) {
  bool present = false;
  r.Inspect([&present](const Drive& d) { present = d.MediumPresent(); });
  return present;
}

// ---- SG_IO and CDROM_SEND_PACKET: a CDB with its data to the recorder ----

struct Transfer {
  const uint8_t* cdb;
  size_t cdbLen;
  enum { None, ToDevice, FromDevice } direction;
  uint8_t* data;
  uint32_t length;
  unsigned timeoutMs;
};

// A nonzero hostStatus means that the command did not complete; status, sense and transferred then
// keep their zeros.
struct Outcome {
  uint8_t status = 0, hostStatus = 0, driverStatus = 0;
  uint8_t sense[kSenseLength] = {};
  size_t senseLength = 0;
  uint32_t transferred = 0;
  unsigned durationMs = 0;
};

// Read anew for each hanging command. Text that is not a number counts as 0, which means no wait.
unsigned HangLimitMs() {
  const char* v = std::getenv("VREC_UNIT_HANG_LIMIT_MS");
  return v && *v ? unsigned(std::strtoul(v, nullptr, 10)) : 2000;
}

// Runs one command and turns the recorder's reply into the separate statuses of the sg interface.
// SgIo and SendPacket share it and differ in how they report the outcome.
Outcome Pass(const Transfer& t) {
  Outcome o;
  const auto start = std::chrono::steady_clock::now();
  Exchange e = t.direction == Transfer::ToDevice
                   ? Run(t.cdb, t.cdbLen, t.data, t.length, nullptr, 0)
                   : Run(t.cdb, t.cdbLen, nullptr, 0, t.direction == Transfer::FromDevice ? t.data : nullptr,
                         t.direction == Transfer::FromDevice ? t.length : 0);
  if (!e.delivered) {
    o.hostStatus = kDidNoConnect;
  } else if (e.reply.delivery == Delivery::NeverCompletes) {
    // The midlayer aborts the command after its time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(t.timeoutMs, HangLimitMs())));
    // The shorter time wins: a request allowing 60,000 ms under the default limit comes back after
    // 2000 ms.
    o.hostStatus = kDidTimeOut;
  } else if (e.reply.delivery == Delivery::DataLengthMismatch) {
    o.hostStatus = kDidError;
  } else {
    o.status = uint8_t(e.reply.status);
    // For a read this is what the unit returned, which may be less than asked for; for a write the
    // whole length counts as taken.
    o.transferred = t.direction == Transfer::FromDevice ? e.reply.dataInLen
                    : t.direction == Transfer::ToDevice ? t.length
                                                        : 0;
    if (e.reply.status == ScsiStatus::CheckCondition) {
      BuildSense(e.reply, o.sense);
      o.senseLength = kSenseLength;
      // Tells the caller that sense data comes with the status.
      o.driverStatus = kDriverSense;
    }
  }
  o.durationMs = unsigned(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start).count());
  return o;
}

// Returns -1 only for a header it cannot carry out. A SCSI command that fails still returns 0, and
// the caller learns of it from the status fields and `info`.
int SgIo(int fd, sg_io_hdr_t* h) {
  // The comma sets errno and yields -1 in one statement; the functions below use the same form.
  if (!h) return errno = EFAULT, -1;
  if (h->interface_id != 'S') return errno = ENOSYS, -1;
  if (h->cmd_len == 0 || h->cmd_len > 16 || !h->cmdp) return errno = EINVAL, -1;
  Transfer t{};
  t.cdb = h->cmdp;
  t.cdbLen = h->cmd_len;
  t.timeoutMs = h->timeout;
  // Without data the direction is not looked at (the block layer's rule).
  switch (h->dxfer_len == 0 ? SG_DXFER_NONE : h->dxfer_direction) {
    case SG_DXFER_NONE: t.direction = Transfer::None; break;
    case SG_DXFER_TO_DEV: t.direction = Transfer::ToDevice; break;
    case SG_DXFER_FROM_DEV:
    // Handled as a plain read: what the caller's buffer held before is not passed to the unit.
    case SG_DXFER_TO_FROM_DEV: t.direction = Transfer::FromDevice; break;
    default: return errno = EINVAL, -1;
  }
  // A scatter list is gathered into one buffer and scattered back.
  std::vector<uint8_t> gathered;
  // dxferp is a list of pieces only when iovec_count is above zero; otherwise it is the data
  // buffer itself.
  const sg_iovec_t* iov = static_cast<const sg_iovec_t*>(h->dxferp);
  if (h->iovec_count > 0) {
    for (unsigned i = 0; i < h->iovec_count; ++i) {
      const uint8_t* base = static_cast<const uint8_t*>(iov[i].iov_base);
      // This runs for reads too, where the copied bytes merely give the buffer its size.
      gathered.insert(gathered.end(), base, base + iov[i].iov_len);
    }
    // dxfer_len caps the list: two pieces of 2048 bytes with a dxfer_len of 3000 make a 3000-byte
    // transfer. A list shorter than dxfer_len is not padded.
    gathered.resize(std::min<size_t>(gathered.size(), h->dxfer_len));
    t.data = gathered.data();
    t.length = uint32_t(gathered.size());
  } else {
    t.data = static_cast<uint8_t*>(h->dxferp);
    t.length = h->dxfer_len;
  }
  // Direction and length are cleared together, so a null buffer never reaches the recorder with a
  // length.
  if (t.length == 0 || !t.data) t.direction = Transfer::None, t.length = 0;
  const Outcome o = Pass(t);
  if (h->iovec_count > 0 && t.direction == Transfer::FromDevice) {
    size_t at = 0;
    // Fills the pieces in order until the returned bytes run out: 3000 bytes into pieces of 2048
    // and 4096 put 2048 in the first and 952 in the second.
    for (unsigned i = 0; i < h->iovec_count && at < o.transferred; ++i) {
      const size_t n = std::min<size_t>(iov[i].iov_len, o.transferred - at);
      std::memcpy(iov[i].iov_base, gathered.data() + at, n);
      at += n;
    }
  }
  h->status = o.status;
  // The older form of the status, without its lowest bit: CHECK CONDITION 02h becomes 01h.
  h->masked_status = uint8_t(o.status >> 1);
  h->msg_status = 0;
  h->host_status = o.hostStatus;
  h->driver_status = o.driverStatus;
  h->sb_len_wr = 0;
  if (o.senseLength && h->sbp && h->mx_sb_len) {
    // Never more than the caller's room for sense data, so the copy stays inside its buffer.
    h->sb_len_wr = uint8_t(std::min<size_t>(h->mx_sb_len, o.senseLength));
    std::memcpy(h->sbp, o.sense, h->sb_len_wr);
  }
  // The part of the request that was not filled: 96 bytes asked for and 36 returned leave 60.
  h->resid = t.direction == Transfer::FromDevice ? int(h->dxfer_len - o.transferred) : 0;
  h->duration = o.durationMs;
  h->info = (o.status || o.hostStatus || o.driverStatus) ? SG_INFO_CHECK : SG_INFO_OK;
  return 0;
}

// Unlike SgIo, this fails the call with EIO when the command fails. The status and sense are
// stored before that, so the caller can still find the reason.
int SendPacket(cdrom_generic_command* g) {
  if (!g) return errno = EFAULT, -1;
  Transfer t{};
  t.cdb = g->cmd;
  t.cdbLen = CDROM_PACKET_SIZE;
  // Zero or a negative value stands for one minute.
  t.timeoutMs = g->timeout > 0 ? unsigned(g->timeout) : 60000;
  t.data = g->buffer;
  t.length = g->buflen;
  t.direction = !g->buffer || !g->buflen ? Transfer::None
                : g->data_direction == CGC_DATA_WRITE ? Transfer::ToDevice
                : g->data_direction == CGC_DATA_READ  ? Transfer::FromDevice
                                                      : Transfer::None;
  const Outcome o = Pass(t);
  g->stat = o.status;
  if (o.senseLength && g->sense) std::memcpy(g->sense, o.sense, std::min(sizeof *g->sense, o.senseLength));
  if (o.hostStatus) return errno = EIO, -1;
  if (o.status) return errno = EIO, -1;
  return 0;
}

// ---- The CD-ROM driver's own controls, as the drive would carry them out ----

int DriveStatus() {
  Recorder* r = TheRecorder();
  if (!r) return CDS_NO_INFO;
  int status = CDS_NO_INFO;
  r->Inspect([&status](const Drive& d) {
    // The order decides: an open tray wins even with a disc in it, and a missing disc wins over a
    // drive that is still busy.
    if (d.trayOpen) status = CDS_TRAY_OPEN;
    else if (d.disc.medium == Medium::None) status = CDS_NO_DISC;
    else if (d.longOp || d.becomingReadyPolls > 0) status = CDS_DRIVE_NOT_READY;
    else status = CDS_DISC_OK;
  });
  return status;
}

int Capabilities() {
  // Common to all drive kinds; the switch below adds the media a kind handles. Without a recorder
  // this set is returned alone.
  int caps = CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_MULTI_SESSION | CDC_MCN |
             CDC_MEDIA_CHANGED | CDC_DRIVE_STATUS | CDC_GENERIC_PACKET;
  Recorder* r = TheRecorder();
  if (!r) return caps;
  r->Inspect([&caps](const Drive& d) {
    switch (d.settings.kind) {
      case DriveKind::DvdWriter:
      case DriveKind::BdWriter: caps |= CDC_CD_R | CDC_CD_RW | CDC_DVD | CDC_DVD_R | CDC_DVD_RAM; break;
      case DriveKind::CdWriter: caps |= CDC_CD_R | CDC_CD_RW; break;
      case DriveKind::DvdRom: caps |= CDC_DVD; break;
      case DriveKind::CdRom: break;
    }
  });
  return caps;
}

int StartStop(bool start, bool loadEject) {
  // Byte 4 carries load/eject in bit 1 and start in bit 0: eject is 2, closing the tray 3, start 1
  // and stop 0.
  const uint8_t cdb[6] = {op::kStartStopUnit, 0, 0, 0, uint8_t((loadEject ? 2 : 0) | (start ? 1 : 0)), 0};
  Exchange e = Run(cdb, sizeof cdb, nullptr, 0, nullptr, 0);
  if (!e.delivered) return errno = ENXIO, -1;
  return Good(e) ? 0 : (errno = EIO, -1);
}

int LockDoor(bool lock) {
  const uint8_t cdb[6] = {op::kPreventAllow, 0, 0, 0, uint8_t(lock ? 1 : 0), 0};
  Exchange e = Run(cdb, sizeof cdb, nullptr, 0, nullptr, 0);
  if (!e.delivered) return errno = ENXIO, -1;
  return Good(e) ? 0 : (errno = EBUSY, -1);
}

// READ TOC format 0 or 1 (LBA form) into `data`.
bool ReadToc(uint8_t format, uint8_t track, uint8_t* data, uint16_t length) {
  // Byte 1 stays zero, which asks for addresses as LBA rather than minutes, seconds and frames.
  // The length goes in high byte first.
  const uint8_t cdb[10] = {op::kReadToc, 0, format, 0, 0, 0, track, uint8_t(length >> 8), uint8_t(length), 0};
  return Good(Run(cdb, sizeof cdb, nullptr, 0, data, length));
}

void PutCdromAddress(cdrom_addr* a, uint8_t format, uint32_t lba) {
  if (format == CDROM_LBA) {
    a->lba = int(lba);
  } else {
    // LBA 0 lies two seconds, or 150 frames, into the disc and becomes 00:02:00. LBA 359,847
    // becomes frame 359,997, which is 79:59:72.
    const uint32_t f = lba + 150;
    a->msf.minute = uint8_t(f / (60 * 75));
    a->msf.second = uint8_t(f / 75 % 60);
    a->msf.frame = uint8_t(f % 75);
  }
}

int TocHeader(cdrom_tochdr* h) {
  uint8_t d[4];
  if (!ReadToc(0, 0, d, sizeof d)) return errno = EIO, -1;
  h->cdth_trk0 = d[2];
  h->cdth_trk1 = d[3];
  return 0;
}

int TocEntry(cdrom_tocentry* e) {
  uint8_t d[12];
  const uint8_t track = e->cdte_track == CDROM_LEADOUT ? 0xAA : e->cdte_track;
  // The length field does not count its own two bytes, so 10 means the other two header bytes and
  // one 8-byte track descriptor. Anything less holds no entry for the track.
  if (!ReadToc(0, track, d, sizeof d) || Be16(d) < 10) return errno = EIO, -1;
  // One byte holds both values, and bit 2 of the control part marks a data track: 14h gives adr 1,
  // ctrl 4 and datamode 1.
  e->cdte_adr = d[5] >> 4;
  e->cdte_ctrl = d[5] & 0x0F;
  e->cdte_datamode = (d[5] & 0x04) ? 1 : 0;
  PutCdromAddress(&e->cdte_addr, e->cdte_format, Be32(d + 8));
  return 0;
}

int MultiSession(cdrom_multisession* m) {
  uint8_t d[12];
  if (!ReadToc(1, 0, d, sizeof d)) return errno = EIO, -1;
  // In format 1 the descriptor describes the first track of the last complete session, and bytes 8
  // to 11 hold its start address.
  const uint32_t first = Be32(d + 8);
  m->xa_flag = d[3] > 1 ? 1 : 0;  // more than one session
  PutCdromAddress(&m->addr, m->addr_format, first);
  return 0;
}

// The type of `value` sets how many bytes are written, hence the casts at the calls: each must
// match the type its control expects. memcpy spares the caller's pointer any alignment
// requirement.
template <class T>
int Put(void* arg, T value) {
  if (!arg) return errno = EFAULT, -1;
  std::memcpy(arg, &value, sizeof value);
  return 0;
}

}  // namespace

bool Enabled() { return !TheFolder().dir.empty(); }

Node NodeOfPath(const char* path) {
  if (!path || !Enabled()) return Node::None;
  if (std::strcmp(path, "/dev/sr0") == 0) return Node::Block;
  if (std::strcmp(path, "/dev/sg0") == 0) return Node::Generic;
  return Node::None;
}

// Follows links by hand and compares each target with the node names, because the host may have no
// such node for a normal look-up to reach.
Node NodeBehindPath(const char* path, int dirfd) {
  Node n = NodeOfPath(path);
  if (n != Node::None || !path || !*path || !Enabled()) return n;
  using ReadLinkAt = ssize_t (*)(int, const char*, char*, size_t);
  static const ReadLinkAt readLinkAt = reinterpret_cast<ReadLinkAt>(RealSymbol("readlinkat"));
  std::string at = path;
  for (int hop = 0; hop < 8 && readLinkAt; ++hop) {  // as many links as a path lookup follows, within reason
    char target[4096];
    // readlinkat does not terminate its result, so the string below is built from the returned
    // length.
    const ssize_t len = readLinkAt(dirfd, at.c_str(), target, sizeof target - 1);
    if (len <= 0) return Node::None;  // no link: a file of its own
    std::string next(target, size_t(len));
    // A relative target counts from the link's own directory: /dev/cdrom pointing to "sr0" becomes
    // "/dev/" + "sr0".
    if (next[0] != '/') {
      const size_t slash = at.rfind('/');
      next = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + next;
    }
    n = NodeOfPath(next.c_str());
    if (n != Node::None) return n;
    at = next;
  }
  // Reached after eight links, which also ends a chain that runs in a circle.
  return Node::None;
}

int DescriptorOfPath(const char* path) {
  if (!path) return -1;
  const char* rest = nullptr;
  if (std::strncmp(path, "/dev/fd/", 8) == 0) rest = path + 8;
  else if (std::strncmp(path, "/proc/self/fd/", 14) == 0) rest = path + 14;
  if (!rest || !*rest) return -1;
  char* end = nullptr;
  const long n = std::strtol(rest, &end, 10);
  // The whole rest must be a number: "/dev/fd/7" gives 7, "/dev/fd/7x" gives -1.
  return *end == 0 && n >= 0 ? int(n) : -1;
}

// Creates the files first, so a status call on the returned path finds something. The pointer
// stays valid because the folder record is static.
const char* StandInPath(Node n) {
  EnsureStandIns();
  return TheFolder().standIn[int(n)].c_str();
}

mode_t NodeMode(Node n) { return (n == Node::Block ? S_IFBLK : S_IFCHR) | 0660; }
dev_t NodeDevice(Node n) { return makedev(n == Node::Block ? kBlockMajor : kGenericMajor, 0); }

void Remember(int fd, Node n) {
  if (fd < 0 || n == Node::None) return;
  FdInfo info;
  info.node = n;
  // Asked for before the table is locked: waiting for a unit to become ready can take a second and
  // would hold up the other descriptors.
  if (n == Node::Block) info.sizeBytes = CapacityBytes();
  FdTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  // A number already in the table is overwritten without being counted twice; otherwise the count
  // would never return to zero and Forget would not save.
  if (t.fds.find(fd) == t.fds.end()) t.count++;
  t.fds[fd] = info;
}

void Forget(int fd) {
  FdTable& t = Table();
  bool last = false;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.count.load() == 0) return;
    if (t.fds.erase(fd) == 0) return;
    last = --t.count == 0;
  }
  // Done after the lock is released, so a save does not block the table.
  if (last)
    if (Recorder* r = TheRecorder()) r->Save();
}

Node NodeOfFd(int fd) {
  FdTable& t = Table();
  if (t.count.load() == 0) return Node::None;
  return InfoOf(fd).node;
}

// Takes the numbers from the caller, so a status call can use the result it already has. A match
// enters the descriptor in the table, which also fetches the capacity for a block node.
Node Recognise(int fd, uint64_t dev, uint64_t ino) {
  Node n = NodeOfFd(fd);
  if (n != Node::None || !Enabled() || fd < 0 || !EnsureStandIns()) return n;
  const Folder& f = TheFolder();
  for (Node c : {Node::Block, Node::Generic})
    if (dev == f.dev[int(c)] && ino == f.ino[int(c)]) {
      Remember(fd, c);
      return c;
    }
  return Node::None;
}

// Like Recognise, for callers without a status result at hand; the extra fstat is made only for
// descriptors not yet in the table.
Node Adopt(int fd) {
  Node n = NodeOfFd(fd);
  if (n != Node::None || !Enabled() || fd < 0) return n;
  struct stat64 st;
  if (Real().fstat(fd, &st) != 0) return Node::None;
  return Recognise(fd, st.st_dev, st.st_ino);
}

int OpenNode(Node n, int flags, mode_t mode) {
  if (!EnsureStandIns()) return errno = ENXIO, -1;
  Recorder* r = TheRecorder();
  if (!r || UnitGone(*r)) return errno = ENXIO, -1;
  // Without O_NONBLOCK the block node opens only with a disc in the drive.
  if (n == Node::Block && !(flags & O_NONBLOCK) && !MediumPresent(*r)) return errno = ENOMEDIUM, -1;
  const int keep = (flags & (O_ACCMODE | O_CLOEXEC | O_NONBLOCK)) | O_NOFOLLOW;
  const int fd = Real().open(StandInPath(n), keep, mode);
  if (fd >= 0) Remember(fd, n);
  return fd;
}

// The first switch serves both nodes, the second only the block node, so a CD-ROM control on the
// generic node ends in ENOTTY.
int Ioctl(int fd, Node n, unsigned long request, void* arg) {
  Recorder* r = TheRecorder();
  if (!r || UnitGone(*r)) return errno = ENXIO, -1;
  const FdInfo info = InfoOf(fd);
  switch (request) {
    // The SCSI generic interface (both nodes answer it, as sr does).
    case SG_IO: return SgIo(fd, static_cast<sg_io_hdr_t*>(arg));
    case SG_GET_VERSION_NUM: return Put(arg, int(kSgVersion));
    case SG_EMULATED_HOST: return Put(arg, int(0));
    case SG_GET_TIMEOUT: return int(info.timeoutMs / 10);  // in clock ticks of 10 ms, as the result
    case SG_SET_TIMEOUT: {
      int ticks = 0;
      if (!arg) return errno = EFAULT, -1;
      std::memcpy(&ticks, arg, sizeof ticks);
      // The stored value is only handed back by SG_GET_TIMEOUT; SG_IO takes the time-out from its
      // own header. Negative ticks count as 0.
      Update(fd, [ticks](FdInfo& i) { i.timeoutMs = unsigned(std::max(ticks, 0)) * 10; });
      return 0;
    }
    case SG_GET_RESERVED_SIZE: return Put(arg, info.reservedSize);
    case SG_SET_RESERVED_SIZE: {
      int size = 0;
      if (!arg) return errno = EFAULT, -1;
      std::memcpy(&size, arg, sizeof size);
      // Kept between 0 and 1,048,576 bytes.
      Update(fd, [size](FdInfo& i) { i.reservedSize = std::min(std::max(size, 0), 1 << 20); });
      return 0;
    }
    case SG_GET_SG_TABLESIZE: return Put(arg, int(128));
    case SG_GET_COMMAND_Q:
    case SG_GET_LOW_DMA:
    case SG_GET_NUM_WAITING:
    case SG_GET_KEEP_ORPHAN: return Put(arg, int(0));
    case SG_GET_PACK_ID: return Put(arg, int(-1));
    case kSgGetAccessCount: return Put(arg, int(1));
    case SG_SET_COMMAND_Q:
    case SG_SET_FORCE_PACK_ID:
    case SG_SET_KEEP_ORPHAN:
    case SG_SET_DEBUG:
    case SG_NEXT_CMD_LEN: return 0;
    case SG_GET_SCSI_ID: {
      struct sg_scsi_id id {};
      int target = 0;
      r->Inspect([&target](const Drive& d) { target = d.settings.target; });
      id.scsi_id = target;
      id.scsi_type = 5;  // CD/DVD device
      id.h_cmd_per_lun = 1;
      id.d_queue_depth = 1;
      return Put(arg, id);
    }
    // The SCSI midlayer: host 0, channel 0, the drive's target, LUN 0.
    case kScsiGetIdLun: {
      int target = 0;
      r->Inspect([&target](const Drive& d) { target = d.settings.target; });
      // The target sits in the low byte of the first number; the zero bytes above it stand for
      // LUN, channel and host.
      const int idlun[2] = {target & 0xFF, 0};
      if (!arg) return errno = EFAULT, -1;
      std::memcpy(arg, idlun, sizeof idlun);
      return 0;
    }
    case kScsiGetBusNumber: return Put(arg, int(0));
    default: break;
  }
  if (n == Node::Block) {
    switch (request) {
      case CDROM_SEND_PACKET: return SendPacket(static_cast<cdrom_generic_command*>(arg));
      case CDROM_DRIVE_STATUS: return DriveStatus();
      case CDROM_DISC_STATUS: return DriveStatus() == CDS_DISC_OK ? CDS_DATA_1 : CDS_NO_INFO;
      case CDROM_GET_CAPABILITY: return Capabilities();
      case CDROM_MEDIA_CHANGED: return 0;
      // The argument is the value itself here, not a pointer to it.
      case CDROM_LOCKDOOR: return LockDoor(reinterpret_cast<uintptr_t>(arg) != 0);
      case CDROMEJECT: return StartStop(false, true);
      case CDROMCLOSETRAY: return StartStop(true, true);
      case CDROMSTART: return StartStop(true, false);
      case CDROMSTOP: return StartStop(false, false);
      case CDROM_SELECT_SPEED:
      case CDROMRESET:
      case CDROM_SET_OPTIONS:
      case CDROM_CLEAR_OPTIONS: return 0;
      case CDROMREADTOCHDR: return TocHeader(static_cast<cdrom_tochdr*>(arg));
      case CDROMREADTOCENTRY: return TocEntry(static_cast<cdrom_tocentry*>(arg));
      case CDROMMULTISESSION: return MultiSession(static_cast<cdrom_multisession*>(arg));
      // The block layer.
      case BLKSSZGET:
      case BLKBSZGET: return Put(arg, int(kBlockSize));
      case BLKROGET: return Put(arg, int(0));
      // Counted in 512-byte sectors whatever the disc's block size: 736,966,656 bytes give
      // 1,439,388.
      case BLKGETSIZE: return Put(arg, static_cast<unsigned long>(info.sizeBytes / 512));
      case BLKGETSIZE64: return Put(arg, uint64_t(info.sizeBytes));
      case BLKFLSBUF:
      case BLKRRPART: return 0;
      default: break;
    }
  }
  if (std::getenv("VREC_UNIT_TRACE")) std::fprintf(stderr, "vrec unit: ioctl %#lx not handled\n", request);
  return errno = ENOTTY, -1;
}

ssize_t Read(int fd, void* buf, size_t len, const int64_t* at) {
  const FdInfo info = InfoOf(fd);
  if (info.node != Node::Block) return errno = EINVAL, -1;  // sg reads are the old asynchronous interface
  int64_t pos = at ? *at : Real().lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return errno = EINVAL, -1;
  if (uint64_t(pos) >= info.sizeBytes || len == 0) return 0;
  len = size_t(std::min<uint64_t>(len, info.sizeBytes - uint64_t(pos)));
  uint8_t* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  std::vector<uint8_t> chunk(kMaxReadBlocks * kBlockSize);
  while (done < len) {
    const uint64_t here = uint64_t(pos) + done;
    const uint32_t lba = uint32_t(here / kBlockSize);
    const size_t skip = size_t(here % kBlockSize);
    // Rounds up to whole blocks. With 2048-byte blocks, 5000 bytes from position 3000 start 952
    // bytes into LBA 1 and need (952 + 5000 + 2047) / 2048 = 3 blocks.
    const uint32_t blocks = uint32_t(std::min<uint64_t>(kMaxReadBlocks, (skip + (len - done) + kBlockSize - 1) / kBlockSize));
    uint8_t cdb[10] = {op::kRead10, 0};
    PutBe32(cdb + 2, lba);
    PutBe16(cdb + 7, blocks);
    if (!Good(Run(cdb, sizeof cdb, nullptr, 0, chunk.data(), blocks * kBlockSize))) {
      // An error is reported only if nothing was read; after that the call returns the shorter
      // count.
      if (done == 0) return errno = EIO, -1;
      break;
    }
    const size_t n = std::min<size_t>(blocks * kBlockSize - skip, len - done);
    std::memcpy(out + done, chunk.data() + skip, n);
    done += n;
  }
  if (!at) Real().lseek(fd, pos + int64_t(done), SEEK_SET);
  return ssize_t(done);
}

ssize_t Write(int fd, const void* buf, size_t len, const int64_t* at) {
  const FdInfo info = InfoOf(fd);
  if (info.node != Node::Block) return errno = EINVAL, -1;
  int64_t pos = at ? *at : Real().lseek(fd, 0, SEEK_CUR);
  // Position and length must be whole blocks, as partial ones are not merged with what the disc
  // holds. The capacity is not checked here; the unit accepts or refuses the address.
  if (pos < 0 || pos % kBlockSize || len % kBlockSize) return errno = EINVAL, -1;
  const uint8_t* in = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < len) {
    const uint32_t blocks = uint32_t(std::min<size_t>(kMaxReadBlocks, (len - done) / kBlockSize));
    uint8_t cdb[10] = {op::kWrite10, 0};
    PutBe32(cdb + 2, uint32_t((uint64_t(pos) + done) / kBlockSize));
    PutBe16(cdb + 7, blocks);
    if (!Good(Run(cdb, sizeof cdb, in + done, blocks * kBlockSize, nullptr, 0))) {
      if (done == 0) return errno = EIO, -1;
      break;
    }
    done += blocks * kBlockSize;
  }
  if (!at) Real().lseek(fd, pos + int64_t(done), SEEK_SET);
  return ssize_t(done);
}

int64_t Seek(int fd, int64_t offset, int whence) {
  if (whence != SEEK_END) return Real().lseek(fd, offset, whence);
  return Real().lseek(fd, int64_t(InfoOf(fd).sizeBytes) + offset, SEEK_SET);
}

int Sync(int fd) {
  // Address and block count stay zero, which covers the whole medium, and without the immediate
  // bit the command returns only once the cache is written.
  const uint8_t cdb[10] = {op::kSynchronizeCache};
  return Good(Run(cdb, sizeof cdb, nullptr, 0, nullptr, 0)) ? 0 : (errno = EIO, -1);
}

}  // namespace preload
}  // namespace vrec

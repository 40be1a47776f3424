// The C library entry points the preload library takes over, in one table
// below. Each one hands a node's path or descriptor to the unit (unit.h)
// and everything else to the library's own function, untouched.
//
//   paths    open open64 __open_2 __open64_2 openat openat64 __openat_2
//            __openat64_2 fopen fopen64 access faccessat readlink readlinkat
//   status   stat stat64 lstat lstat64 fstat fstat64 fstatat fstatat64
//            __xstat __xstat64 __lxstat __lxstat64 __fxstat __fxstat64
//            __fxstatat __fxstatat64 statx
//   control  ioctl
//   data     read __read_chk pread pread64 __pread_chk __pread64_chk write
//            pwrite pwrite64 lseek lseek64 fsync fdatasync
//   table    close dup dup2 dup3 fcntl fcntl64
//
// Built without _FILE_OFFSET_BITS so that each name keeps its own structure
// (stat and stat64 differ on i386).
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>

#include "tools/vrec/preload/interpose_common.h"

// The fortified and versioned status calls have no declaration in the
// headers of a current C library.
extern "C" {
// REAL takes its pointer type from decltype(&::name), so each of these must be declared even
// though it is looked up by name at run time. The leading int of the __x calls is the version of
// the stat structure.
int __xstat(int, const char*, struct stat*);
int __xstat64(int, const char*, struct stat64*);
int __lxstat(int, const char*, struct stat*);
int __lxstat64(int, const char*, struct stat64*);
int __fxstat(int, int, struct stat*);
int __fxstat64(int, int, struct stat64*);
int __fxstatat(int, int, const char*, struct stat*, int);
int __fxstatat64(int, int, const char*, struct stat64*, int);
int __open_2(const char*, int);
int __open64_2(const char*, int);
int __openat_2(int, const char*, int);
int __openat64_2(int, const char*, int);
// The last size_t of the _chk calls is the size of the caller's whole buffer, which the library
// checks the length against.
ssize_t __read_chk(int, void*, size_t, size_t);
ssize_t __pread_chk(int, void*, size_t, off_t, size_t);
ssize_t __pread64_chk(int, void*, size_t, off64_t, size_t);
}

namespace {

// O_TMPFILE contains the O_DIRECTORY bit, so all its bits must be compared; a plain non-zero test
// would take an open with O_DIRECTORY alone for one that creates a file.
bool CreatesFile(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// Callers pass a mode only when a file may be created. Reading the argument in other cases would
// fetch something that was never passed, so the mode is 0 then.
mode_t ModeArgument(int flags, va_list ap) { return CreatesFile(flags) ? mode_t(va_arg(ap, int)) : 0; }

// Shared by all the open calls. `real` wraps the library function of the entry point that was
// called, so a path that is no node is opened with exactly that variant. `dirfd` serves only to
// resolve the path here; the at variants also capture it for their own call.
template <class OpenFn>
int OpenPath(const char* path, int flags, mode_t mode, OpenFn real, int dirfd = AT_FDCWD) {
  // O_NOFOLLOW asks for the path itself, so a symbolic link that leads to a node must not be taken
  // for the node.
  const Node n = (flags & O_NOFOLLOW) ? unit::NodeOfPath(path) : unit::NodeBehindPath(path, dirfd);
  if (n != Node::None) return unit::OpenNode(n, flags, mode);
  const int fd = real(path, flags, mode);
  // A path such as /dev/fd/5 names an open descriptor, and that one may belong to a node although
  // the path does not say so. The new descriptor is therefore offered to the unit for adoption,
  // once the open has succeeded.
  if (fd >= 0 && unit::Enabled() && unit::DescriptorOfPath(path) >= 0) unit::Adopt(fd);
  return fd;
}

}  // namespace

// ---- paths ----

EXPORTED int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  // The lambda gives the variadic library function a fixed three-argument form, so that OpenPath
  // can call every variant in the same way.
  return OpenPath(path, flags, mode, [](const char* p, int f, mode_t m) { return REAL(open)(p, f, m); });
}

EXPORTED int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  return OpenPath(path, flags, mode, [](const char* p, int f, mode_t m) { return REAL(open64)(p, f, m); });
}

// The fortified forms have no mode parameter. The 0 only fills OpenPath's signature and the lambda
// drops it.
EXPORTED int __open_2(const char* path, int flags) {
  return OpenPath(path, flags, 0, [](const char* p, int f, mode_t) { return REAL(__open_2)(p, f); });
}

EXPORTED int __open64_2(const char* path, int flags) {
  return OpenPath(path, flags, 0, [](const char* p, int f, mode_t) { return REAL(__open64_2)(p, f); });
}

EXPORTED int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  // dirfd is handed over twice: captured for the library's call, and as the last argument so that
  // a relative path to a node is resolved from the same directory.
  return OpenPath(
      path, flags, mode, [dirfd](const char* p, int f, mode_t m) { return REAL(openat)(dirfd, p, f, m); }, dirfd);
}

EXPORTED int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArgument(flags, ap);
  va_end(ap);
  return OpenPath(
      path, flags, mode, [dirfd](const char* p, int f, mode_t m) { return REAL(openat64)(dirfd, p, f, m); }, dirfd);
}

EXPORTED int __openat_2(int dirfd, const char* path, int flags) {
  return OpenPath(
      path, flags, 0, [dirfd](const char* p, int f, mode_t) { return REAL(__openat_2)(dirfd, p, f); }, dirfd);
}

EXPORTED int __openat64_2(int dirfd, const char* path, int flags) {
  return OpenPath(
      path, flags, 0, [dirfd](const char* p, int f, mode_t) { return REAL(__openat64_2)(dirfd, p, f); }, dirfd);
}

namespace {
// Opens a stream on a node by opening the descriptor through the unit first and wrapping it with
// fdopen; other paths go to `real` with the caller's mode as it stands.
FILE* OpenStream(const char* path, const char* mode, FILE* (*real)(const char*, const char*)) {
  const Node n = unit::NodeBehindPath(path, AT_FDCWD);
  if (n == Node::None) {
    FILE* f = real(path, mode);
    if (f && unit::Enabled() && unit::DescriptorOfPath(path) >= 0) unit::Adopt(fileno(f));
    return f;
  }
  // Any of the three letters means that the stream may write: "rb" gives false, "r+b" and "w" give
  // true.
  const bool writes = std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+');
  // O_CREAT and O_TRUNC are left out even for "w", since a node is neither created nor cut to
  // length. O_NONBLOCK is the usual way on Linux to open an optical drive without asking for a
  // disc.
  const int fd = unit::OpenNode(n, (writes ? O_RDWR : O_RDONLY) | O_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  // The stream mode has to fit the access mode of the descriptor: "r+" with O_RDWR, "r" with
  // O_RDONLY. "w" and "a" both become "r+", so a stream opened with "a" does not append.
  FILE* f = fdopen(fd, writes ? "r+" : "r");
  // fdopen leaves the descriptor open when it fails. The entry is dropped before the number is
  // released, in the same order as in close below.
  if (!f) {
    unit::Forget(fd);
    REAL(close)(fd);
  }
  return f;
}
}  // namespace

EXPORTED FILE* fopen(const char* path, const char* mode) { return OpenStream(path, mode, REAL(fopen)); }
EXPORTED FILE* fopen64(const char* path, const char* mode) { return OpenStream(path, mode, REAL(fopen64)); }

EXPORTED int access(const char* path, int mode) {
  const Node n = unit::NodeBehindPath(path, AT_FDCWD);
  return REAL(access)(n == Node::None ? path : unit::StandInPath(n), mode);
}

EXPORTED int faccessat(int dirfd, const char* path, int mode, int flags) {
  const Node n = (flags & AT_SYMLINK_NOFOLLOW) ? unit::NodeOfPath(path) : unit::NodeBehindPath(path, dirfd);
  return REAL(faccessat)(dirfd, n == Node::None ? path : unit::StandInPath(n), mode, flags);
}

// A node is no symbolic link.
EXPORTED ssize_t readlink(const char* path, char* buf, size_t size) {
  // EINVAL is what readlink reports for anything that is not a link. Only the path itself is
  // tested, so a link that leads to a node can still be read.
  if (unit::NodeOfPath(path) != Node::None) return errno = EINVAL, -1;
  return REAL(readlink)(path, buf, size);
}

EXPORTED ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t size) {
  if (unit::NodeOfPath(path) != Node::None) return errno = EINVAL, -1;
  return REAL(readlinkat)(dirfd, path, buf, size);
}

// ---- status ----

EXPORTED int stat(const char* path, struct stat* st) { return StatPath(path, st, REAL(stat), true); }
EXPORTED int stat64(const char* path, struct stat64* st) { return StatPath(path, st, REAL(stat64), true); }
// With false as the last argument a symbolic link to a node is reported as the link it is.
EXPORTED int lstat(const char* path, struct stat* st) { return StatPath(path, st, REAL(lstat), false); }
EXPORTED int lstat64(const char* path, struct stat64* st) { return StatPath(path, st, REAL(lstat64), false); }
// The library's call is an argument and so runs before StatFd's body, which needs the st_dev and
// st_ino it fills in to recognise a node. The same holds for the other descriptor forms below.
EXPORTED int fstat(int fd, struct stat* st) { return StatFd(fd, st, REAL(fstat)(fd, st)); }
EXPORTED int fstat64(int fd, struct stat64* st) { return StatFd(fd, st, REAL(fstat64)(fd, st)); }

EXPORTED int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  // An empty path with AT_EMPTY_PATH asks about dirfd itself, so the node has to be found from the
  // descriptor; there is no path to look up.
  if (ByDescriptor(path, flags)) return StatFd(dirfd, st, REAL(fstatat)(dirfd, path, st, flags));
  return StatPath(
      path, st, [dirfd, flags](const char* p, struct stat* s) { return REAL(fstatat)(dirfd, p, s, flags); },
      !(flags & AT_SYMLINK_NOFOLLOW), dirfd);
}

EXPORTED int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  if (ByDescriptor(path, flags)) return StatFd(dirfd, st, REAL(fstatat64)(dirfd, path, st, flags));
  return StatPath(
      path, st, [dirfd, flags](const char* p, struct stat64* s) { return REAL(fstatat64)(dirfd, p, s, flags); },
      !(flags & AT_SYMLINK_NOFOLLOW), dirfd);
}

// The lambda carries the structure version along unchanged, so the library fills the layout its
// caller was built for; StatPath then overwrites only the fields that tell a node.
EXPORTED int __xstat(int ver, const char* path, struct stat* st) {
  return StatPath(path, st, [ver](const char* p, struct stat* s) { return REAL(__xstat)(ver, p, s); }, true);
}
EXPORTED int __xstat64(int ver, const char* path, struct stat64* st) {
  return StatPath(path, st, [ver](const char* p, struct stat64* s) { return REAL(__xstat64)(ver, p, s); }, true);
}
EXPORTED int __lxstat(int ver, const char* path, struct stat* st) {
  return StatPath(path, st, [ver](const char* p, struct stat* s) { return REAL(__lxstat)(ver, p, s); }, false);
}
EXPORTED int __lxstat64(int ver, const char* path, struct stat64* st) {
  return StatPath(path, st, [ver](const char* p, struct stat64* s) { return REAL(__lxstat64)(ver, p, s); }, false);
}
EXPORTED int __fxstat(int ver, int fd, struct stat* st) { return StatFd(fd, st, REAL(__fxstat)(ver, fd, st)); }
EXPORTED int __fxstat64(int ver, int fd, struct stat64* st) { return StatFd(fd, st, REAL(__fxstat64)(ver, fd, st)); }
EXPORTED int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags) {
  return StatPath(
      path, st, [ver, dirfd, flags](const char* p, struct stat* s) { return REAL(__fxstatat)(ver, dirfd, p, s, flags); },
      !(flags & AT_SYMLINK_NOFOLLOW), dirfd);
}
EXPORTED int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags) {
  return StatPath(
      path, st,
      [ver, dirfd, flags](const char* p, struct stat64* s) { return REAL(__fxstatat64)(ver, dirfd, p, s, flags); },
      !(flags & AT_SYMLINK_NOFOLLOW), dirfd);
}

// struct statx has its own field names and keeps device numbers in two halves, so StatPath and
// PresentAsNode do not fit and their steps are repeated here.
EXPORTED int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) {
  const bool byFd = ByDescriptor(path, flags);
  // With an empty path the node stays None for now, so that the library gets the caller's own
  // arguments; it is looked up from dirfd after the call.
  const Node byPath = byFd                            ? Node::None
                      : (flags & AT_SYMLINK_NOFOLLOW) ? unit::NodeOfPath(path)
                                                      : unit::NodeBehindPath(path, dirfd);
  const int rc = REAL(statx)(dirfd, byPath == Node::None ? path : unit::StandInPath(byPath), flags, mask, st);
  // On failure the structure holds nothing to correct, and the library's result and errno go back
  // as they are.
  if (rc != 0 || !unit::Enabled()) return rc;
  Node n = byPath;
  if (byFd) n = unit::Adopt(dirfd);
  if (n != Node::None) {
    // These fields are set whatever `mask` asked for. Size and blocks are 0 because a device node
    // has no length of its own; 2048 is the size of a user block on the media.
    st->stx_mode = uint16_t(unit::NodeMode(n));
    st->stx_rdev_major = major(unit::NodeDevice(n));
    st->stx_rdev_minor = minor(unit::NodeDevice(n));
    st->stx_size = 0;
    st->stx_blocks = 0;
    st->stx_blksize = 2048;
  }
  return rc;
}

// ---- control ----

EXPORTED int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  // Control decides between unit and library; REAL(ioctl) is passed as a pointer so that the same
  // helper serves the 64-bit time entry point.
  return Control(fd, request, arg, REAL(ioctl));
}

// ---- data ----

EXPORTED ssize_t read(int fd, void* buf, size_t len) {
  // A null position means the descriptor's current one; the p variants pass a pointer to an
  // explicit offset instead.
  if (unit::NodeOfFd(fd) != Node::None) return unit::Read(fd, buf, len, nullptr);
  return REAL(read)(fd, buf, len);
}

EXPORTED ssize_t __read_chk(int fd, void* buf, size_t len, size_t buflen) {
  // The library ends the program when len exceeds buflen. For a node the length is cut instead:
  // len 4096 with buflen 2048 asks the unit for 2048 bytes, so the buffer is not overrun.
  if (unit::NodeOfFd(fd) != Node::None) return unit::Read(fd, buf, len < buflen ? len : buflen, nullptr);
  return REAL(__read_chk)(fd, buf, len, buflen);
}

EXPORTED ssize_t pread(int fd, void* buf, size_t len, off_t at) {
  // The unit takes a pointer to a 64-bit offset, while off_t has 32 bits on i386, so a widened
  // copy is needed; passing &at would not fit.
  const int64_t where = at;
  if (unit::NodeOfFd(fd) != Node::None) return unit::Read(fd, buf, len, &where);
  return REAL(pread)(fd, buf, len, at);
}

EXPORTED ssize_t pread64(int fd, void* buf, size_t len, off64_t at) {
  const int64_t where = at;
  if (unit::NodeOfFd(fd) != Node::None) return unit::Read(fd, buf, len, &where);
  return REAL(pread64)(fd, buf, len, at);
}

EXPORTED ssize_t __pread_chk(int fd, void* buf, size_t len, off_t at, size_t buflen) {
  const int64_t where = at;
  if (unit::NodeOfFd(fd) != Node::None) return unit::Read(fd, buf, len < buflen ? len : buflen, &where);
  return REAL(__pread_chk)(fd, buf, len, at, buflen);
}

EXPORTED ssize_t __pread64_chk(int fd, void* buf, size_t len, off64_t at, size_t buflen) {
  const int64_t where = at;
  if (unit::NodeOfFd(fd) != Node::None) return unit::Read(fd, buf, len < buflen ? len : buflen, &where);
  return REAL(__pread64_chk)(fd, buf, len, at, buflen);
}

EXPORTED ssize_t write(int fd, const void* buf, size_t len) {
  if (unit::NodeOfFd(fd) != Node::None) return unit::Write(fd, buf, len, nullptr);
  return REAL(write)(fd, buf, len);
}

EXPORTED ssize_t pwrite(int fd, const void* buf, size_t len, off_t at) {
  const int64_t where = at;
  if (unit::NodeOfFd(fd) != Node::None) return unit::Write(fd, buf, len, &where);
  return REAL(pwrite)(fd, buf, len, at);
}

EXPORTED ssize_t pwrite64(int fd, const void* buf, size_t len, off64_t at) {
  const int64_t where = at;
  if (unit::NodeOfFd(fd) != Node::None) return unit::Write(fd, buf, len, &where);
  return REAL(pwrite64)(fd, buf, len, at);
}

EXPORTED off_t lseek(int fd, off_t offset, int whence) {
  if (unit::NodeOfFd(fd) != Node::None) return off_t(unit::Seek(fd, offset, whence));
  return REAL(lseek)(fd, offset, whence);
}

EXPORTED off64_t lseek64(int fd, off64_t offset, int whence) {
  if (unit::NodeOfFd(fd) != Node::None) return unit::Seek(fd, offset, whence);
  return REAL(lseek64)(fd, offset, whence);
}

// fsync and fdatasync end in the same call for a node, as the unit makes no difference between
// data and metadata here.
EXPORTED int fsync(int fd) {
  if (unit::NodeOfFd(fd) != Node::None) return unit::Sync(fd);
  return REAL(fsync)(fd);
}

EXPORTED int fdatasync(int fd) {
  if (unit::NodeOfFd(fd) != Node::None) return unit::Sync(fd);
  return REAL(fdatasync)(fd);
}

// ---- the descriptor table ----

EXPORTED int close(int fd) {
  // The entry must go before the number is released. After the close another thread may get the
  // same number for an ordinary file, which would then be taken for a node, or its own new entry
  // would be erased.
  unit::Forget(fd);
  return REAL(close)(fd);
}

EXPORTED int dup(int fd) {
  const int copy = REAL(dup)(fd);
  // The copy shares the open file with fd, so it has to lead to the same node. For an ordinary
  // descriptor the value passed on is None.
  if (copy >= 0) unit::Remember(copy, unit::NodeOfFd(fd));
  return copy;
}

EXPORTED int dup2(int fd, int to) {
  // Looked up before the call, while the table still describes the state the caller sees.
  const Node n = unit::NodeOfFd(fd);
  const int copy = REAL(dup2)(fd, to);
  // dup2(5, 5) returns 5 and changes nothing, so the entry is left alone. In other cases dup2 has
  // silently closed what `to` was before, without passing through close above, and the old entry
  // must be dropped before the new one is set.
  if (copy >= 0 && copy != fd) {
    unit::Forget(copy);
    unit::Remember(copy, n);
  }
  return copy;
}

EXPORTED int dup3(int fd, int to, int flags) {
  const Node n = unit::NodeOfFd(fd);
  const int copy = REAL(dup3)(fd, to, flags);
  // dup3 fails with EINVAL when both numbers are equal, so the extra test of dup2 is not needed.
  if (copy >= 0) {
    unit::Forget(copy);
    unit::Remember(copy, n);
  }
  return copy;
}

namespace {
// Runs the library's call first, since only its result tells the number of a duplicate. `arg` is
// passed on untouched, whether the command takes an integer, a pointer or nothing.
int Fcntl(int fd, int cmd, void* arg, int (*real)(int, int, ...)) {
  const int rc = real(fd, cmd, arg);
  // Only these two commands return a new descriptor. For others rc is a flag word or a status, and
  // remembering it would mark an unrelated descriptor: a status of 0 would stand for standard
  // input.
  if (rc >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) unit::Remember(rc, unit::NodeOfFd(fd));
  return rc;
}
}  // namespace

EXPORTED int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return Fcntl(fd, cmd, arg, REAL(fcntl));
}

// Programs built with 64-bit file offsets may call this name instead of fcntl, so duplicates made
// through it must be recorded as well.
EXPORTED int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return Fcntl(fd, cmd, arg, REAL(fcntl64));
}

// Descriptors inherited across exec are nodes again in the new program.
__attribute__((constructor)) static void AdoptInherited() {
  if (!unit::Enabled()) return;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return;
  // The directory stream has a descriptor of its own, which shows up in the listing. It is closed
  // at the end and must not be adopted.
  const int own = dirfd(d);
  while (struct dirent* e = readdir(d)) {
    // An entry "3" becomes "/dev/fd/3" and comes back as descriptor 3. Entries that name no
    // descriptor, such as "." and "..", are meant to fall out at the test for a negative result.
    const int fd = unit::DescriptorOfPath((std::string("/dev/fd/") + e->d_name).c_str());
    if (fd >= 0 && fd != own) unit::Adopt(fd);
  }
  closedir(d);
}

// The entry points of a C library built with 64-bit time on a 32-bit
// system (Debian 12's i386 libraries, Wine's unix side among them): its
// programs call these instead of stat, lstat, fstat, fstatat and ioctl.
//
//   status   __stat64_time64 __lstat64_time64 __fstat64_time64 __fstatat64_time64
//   control  __ioctl_time64
//
// Built with 64-bit offsets and time, so that struct stat here is the
// structure these entry points take. On other systems they do not exist.
#if defined(__i386__)
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>

#include "tools/vrec/preload/interpose_common.h"

extern "C" {
int __stat64_time64(const char*, struct stat*);
int __lstat64_time64(const char*, struct stat*);
int __fstat64_time64(int, struct stat*);
int __fstatat64_time64(int, const char*, struct stat*, int);
int __ioctl_time64(int, unsigned long, ...);
}

EXPORTED int __stat64_time64(const char* path, struct stat* st) {
  return StatPath(path, st, REAL(__stat64_time64), true);
}

EXPORTED int __lstat64_time64(const char* path, struct stat* st) {
  return StatPath(path, st, REAL(__lstat64_time64), false);
}

EXPORTED int __fstat64_time64(int fd, struct stat* st) { return StatFd(fd, st, REAL(__fstat64_time64)(fd, st)); }

EXPORTED int __fstatat64_time64(int dirfd, const char* path, struct stat* st, int flags) {
  if (ByDescriptor(path, flags)) return StatFd(dirfd, st, REAL(__fstatat64_time64)(dirfd, path, st, flags));
  return StatPath(
      path, st, [dirfd, flags](const char* p, struct stat* s) { return REAL(__fstatat64_time64)(dirfd, p, s, flags); },
      !(flags & AT_SYMLINK_NOFOLLOW), dirfd);
}

EXPORTED int __ioctl_time64(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return Control(fd, request, arg, REAL(__ioctl_time64));
}
#endif

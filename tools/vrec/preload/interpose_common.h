#pragma once
// What the interposed entry points of interpose.cpp and interpose_time64.cpp
// share: the look-up of the library's own function, and the status and
// control calls on top of it, for whichever stat structure the caller's
// entry point takes.
#include <fcntl.h>
#include <sys/stat.h>

#include "tools/vrec/preload/real_calls.h"
#include "tools/vrec/preload/unit.h"

using vrec::preload::Node;
namespace unit = vrec::preload;

#define EXPORTED extern "C" __attribute__((visibility("default")))

// The library's own function of that name.
#define REAL(name)                                                                               \
  ([] {                                                                                          \
    static const auto f = reinterpret_cast<decltype(&::name)>(unit::RealSymbol(#name));          \
    return f;                                                                                    \
  }())

namespace {

// The descriptor itself rather than a path (AT_EMPTY_PATH with ""); the
// path may be null in spite of the headers' nonnull marks.
bool ByDescriptor(const char* path, int flags) {
  const char* volatile p = path;
  return p && !*p && (flags & AT_EMPTY_PATH);
}

template <class St>
void PresentAsNode(St* st, Node n) {
  st->st_mode = unit::NodeMode(n);
  st->st_rdev = unit::NodeDevice(n);
  st->st_size = 0;
  st->st_blocks = 0;
  st->st_blksize = 2048;
}

// A status call on a path; `follow` (stat, not lstat) takes a symbolic
// link to a node for the node.
template <class St, class StatFn>
int StatPath(const char* path, St* st, StatFn real, bool follow, int dirfd = AT_FDCWD) {
  const Node n = follow ? unit::NodeBehindPath(path, dirfd) : unit::NodeOfPath(path);
  if (n == Node::None) return real(path, st);
  const int rc = real(unit::StandInPath(n), st);
  if (rc == 0) PresentAsNode(st, n);
  return rc;
}

template <class St>
int StatFd(int fd, St* st, int rc) {
  if (rc == 0 && unit::Enabled()) {
    const Node n = unit::Recognise(fd, st->st_dev, st->st_ino);
    if (n != Node::None) PresentAsNode(st, n);
  }
  return rc;
}

// ioctl: a node's controls to the unit, anything else to the library.
inline int Control(int fd, unsigned long request, void* arg, int (*real)(int, unsigned long, ...)) {
  const Node n = unit::Enabled() ? unit::Adopt(fd) : Node::None;
  if (n != Node::None) return unit::Ioctl(fd, n, request, arg);
  return real(fd, request, arg);
}

}  // namespace

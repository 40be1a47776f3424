#pragma once
// The recorder as a Linux SCSI CD/DVD unit: the block node /dev/sr0 and the
// generic node /dev/sg0 of one recorder folder (VREC_UNIT_DIR), as the
// interposed C library calls of interpose.cpp present them to a program.
//
// A descriptor of a node is a real descriptor of a stand-in file in the
// folder (node.sr0, node.sg0), so it survives fork, exec, dup and passing
// over a socket, and its file offset is the node's read position. Which
// descriptors are nodes is kept in a table (Remember/Forget); a descriptor
// the table does not know (inherited across exec, received from another
// process) is recognised by the stand-in file's identity (Adopt).
//
// Lock discipline: the descriptor table has its own lock (unit.cpp); the
// recorder serialises commands under its own; neither is held while the
// other is taken.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vrec {
namespace preload {

enum class Node : uint8_t { None = 0, Block = 1, Generic = 2 };

// True when VREC_UNIT_DIR names a recorder folder.
bool Enabled();
// The node a path names, Node::None for any other path.
Node NodeOfPath(const char* path);
// The same, a symbolic link to a node's path (and a chain of them, as
// dosdevices/d:: -> /dev/sr0 of a Wine prefix) counting as that node;
// a relative path is taken from dirfd (AT_FDCWD: the working folder).
Node NodeBehindPath(const char* path, int dirfd);
// A path naming one of the process's own descriptors (/dev/fd/N,
// /proc/self/fd/N): N, else -1.
int DescriptorOfPath(const char* path);
// The stand-in file of a node (in the recorder folder), created when needed.
const char* StandInPath(Node n);

// Opens a node as open(2) would (flags and mode as given): a descriptor, or
// -1 with errno (ENXIO when the unit is gone, ENOMEDIUM for a blocking open
// of the block node without a disc).
int OpenNode(Node n, int flags, mode_t mode);
// The node of a known descriptor (no system call; Node::None otherwise).
Node NodeOfFd(int fd);
// The node of any descriptor: known, or recognised by its file and then
// remembered.
Node Adopt(int fd);
// The same for a descriptor whose file identity (device and inode numbers,
// whatever the width of the caller's stat structure) the caller already has.
Node Recognise(int fd, uint64_t dev, uint64_t ino);
void Remember(int fd, Node n);
// The descriptor is closed; the last one of the process saves the recorder.
void Forget(int fd);

// What stat(2) reports for a node, on top of the stand-in file's own answer.
mode_t NodeMode(Node n);
dev_t NodeDevice(Node n);

// The device controls (SG_IO and the sg, SCSI, CD-ROM and block ioctls).
// 0 or the ioctl's result, or -1 with errno.
int Ioctl(int fd, Node n, unsigned long request, void* arg);
// Block reads and writes of the disc (READ(10)/WRITE(10) of 2048-byte
// blocks) at `*at`, or at and advancing the descriptor's offset when `at`
// is null.
ssize_t Read(int fd, void* buf, size_t len, const int64_t* at);
ssize_t Write(int fd, const void* buf, size_t len, const int64_t* at);
// lseek on the node: SEEK_END counts from the disc's capacity.
int64_t Seek(int fd, int64_t offset, int whence);
// fsync: SYNCHRONIZE CACHE.
int Sync(int fd);

}  // namespace preload
}  // namespace vrec

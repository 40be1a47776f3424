// POSIX side of the disc image and the small files.
#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "tools/vrec/block_store.h"

namespace vrec {
namespace {

// The drive's read-ahead for long reads of the mapping: a thread of its own
// maps the pages just past the last long read (one load per page faults
// them in), so that the reader finds them mapped, as a drive has the next
// blocks in its buffer while the host takes the last ones. Only the
// mapping's page tables are set up; the bytes the host receives are still
// copied by the read itself.
//
// The thread leaves after a while with nothing to map, as the drive's
// request worker does: a burn and its check end with no thread of the
// recorder left behind, and the next long read starts another.
//
// Lock discipline: mu_ guards every member but the thread. The thread
// touches [from, to) of map_ with mu_ released and busy_ set; Stop() waits
// for busy_ to clear, so the mapping outlives every touch of it. running_
// is cleared by the thread itself, under mu_, as the last thing it does
// with mu_: a thread_ found not running only has to be joined.
class MappingReadAhead {
 public:
  ~MappingReadAhead() {
    {
      std::lock_guard<std::mutex> l(mu_);
      quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // A long read of map[0, limit) ended at `at`: map ahead of it.
  void ReadTo(const uint8_t* map, uint64_t at, uint64_t limit) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (map != map_) {
        map_ = map;
        done_ = 0;
      }
      done_ = std::max(done_, at);  // the read itself mapped what it copied
      want_ = std::min(limit, at + kAheadBytes);
      if (!running_ && !noThread_) {
        if (thread_.joinable()) thread_.join();  // one that left while idle
        try {
          thread_ = std::thread([this] { Run(); });
          running_ = true;
        } catch (const std::system_error&) {
          noThread_ = true;  // no thread to be had: the reads map their own pages
        }
      }
    }
    wake_.notify_one();
  }
  // Before the mapping goes: no touch of it is running or starts after.
  void Stop() {
    std::unique_lock<std::mutex> l(mu_);
    map_ = nullptr;
    done_ = want_ = 0;
    idle_.wait(l, [this] { return !busy_; });
  }

 private:
  static constexpr uint64_t kAheadBytes = 16u << 20;
  static constexpr uint64_t kStepBytes = 1u << 20;
  static constexpr uint64_t kPageBytes = 4096;
  static constexpr unsigned kIdleExitMs = 200;

  void Run() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      const bool work = wake_.wait_for(l, std::chrono::milliseconds(kIdleExitMs),
                                       [this] { return quit_ || (map_ && done_ < want_); });
      if (quit_ || !work) {
        running_ = false;
        return;
      }
      const uint8_t* map = map_;
      const uint64_t from = done_, to = std::min(want_, from + kStepBytes);
      busy_ = true;
      l.unlock();
      uint8_t sink = 0;
      for (uint64_t o = from; o < to; o += kPageBytes) sink ^= static_cast<const volatile uint8_t*>(map)[o];
      sink_ = sink;
      l.lock();
      busy_ = false;
      if (map_ == map) done_ = std::max(done_, to);
      idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_, idle_;
  const uint8_t* map_ = nullptr;
  uint64_t done_ = 0, want_ = 0;  // mapped up to done_; to be mapped up to want_
  bool busy_ = false, quit_ = false, noThread_ = false, running_ = false;
  volatile uint8_t sink_ = 0;
  std::thread thread_;
};

// Long reads (a check reading the disc back) copy from a read-only mapping
// of the file, once, without the per-page work of pread; the mapping covers
// the file as long as it was when made, and only ranges inside the file's
// present size are read from it. Short reads and everything past the end
// take pread.
class FileBlockStore : public BlockStore {
 public:
  explicit FileBlockStore(int fd) : fd_(fd) {}
  ~FileBlockStore() override {
    Unmap();
    ::close(fd_);
  }
  bool Write(uint64_t offset, const uint8_t* data, size_t len) override {
    if (AllZero(data, len) && offset >= Size()) return true;  // reads as zeros already
    while (len > 0) {
      ssize_t n = ::pwrite(fd_, data, len, off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n; len -= size_t(n); offset += uint64_t(n);
    }
    return true;
  }
  bool Read(uint64_t offset, uint8_t* data, size_t len) override {
    if (len >= kMappedReadBytes && ReadMapped(offset, data, len)) return true;
    while (len > 0) {
      ssize_t n = ::pread(fd_, data, len, off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {  // past the end: never written
        std::memset(data, 0, len);
        return true;
      }
      data += n; len -= size_t(n); offset += uint64_t(n);
    }
    return true;
  }
  bool Truncate(uint64_t size) override {
    Unmap();
    return ::ftruncate(fd_, off_t(size)) == 0;
  }
  uint64_t Size() override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
  }
 private:
  static constexpr size_t kMappedReadBytes = 64 * 1024;

  bool ReadMapped(uint64_t offset, uint8_t* data, size_t len) {
    const uint64_t size = Size();
    if (offset + len > size) return false;
    if (!map_ || offset + len > mapSize_) {
      Unmap();
      if (size > std::numeric_limits<size_t>::max() / 2) return false;
      void* m = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd_, 0);
      if (m == MAP_FAILED) return false;
      map_ = static_cast<const uint8_t*>(m);
      mapSize_ = size;
    }
    std::memcpy(data, map_ + offset, len);
    readAhead_.ReadTo(map_, offset + len, std::min(size, mapSize_));
    return true;
  }
  void Unmap() {
    readAhead_.Stop();
    if (map_) ::munmap(const_cast<uint8_t*>(map_), size_t(mapSize_));
    map_ = nullptr;
    mapSize_ = 0;
  }

  int fd_;
  const uint8_t* map_ = nullptr;
  uint64_t mapSize_ = 0;
  MappingReadAhead readAhead_;  // stopped before every unmap
};

}  // namespace

std::unique_ptr<BlockStore> OpenFileBlockStore(const std::string& path, std::string* error, bool readOnly) {
  int fd = readOnly ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<BlockStore>(new FileBlockStore(fd));
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->append(buf, size_t(n));
  }
  ::close(fd);
  return true;
}

bool WriteWholeFileAtomically(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    p += n; left -= size_t(n);
  }
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(temp.c_str(), path.c_str()) == 0;
}

bool AppendToFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  return ok;
}

uint64_t FileStamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec) +
         uint64_t(st.st_size) * 7919ull + uint64_t(st.st_ino) * 104729ull;
}

bool MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace vrec
#endif

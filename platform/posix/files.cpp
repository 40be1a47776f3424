// POSIX side of the file layer: directory listing in the shape of the
// Windows file search, with 8.3 names formed as Windows forms them,
// attributes and DOS times.
#include "platform/files.h"
#include "platform/file_probe.h"

#include "platform/posix/file_host.h"
#include "platform/short_names.h"

#include <dirent.h>
#include <stdio.h>  // renameat2
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

thread_local std::string tLastError;

void RememberErrno() { tLastError = std::strerror(errno); }

std::atomic<FileHost*> gHost{nullptr};

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string UpperAsciiText(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = UpperAscii(c);
  return r;
}

// Wildcard match as the file search does it: * and ?, letters without
// regard to case; "*.*" matches every name, with or without a dot.
bool WildcardMatch(const std::string& mask, const std::string& name) {
  if (mask == "*.*" || mask == "*") return true;
  size_t m = 0, n = 0, starM = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || UpperAscii(mask[m]) == UpperAscii(name[n]))) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool HasWildcards(const std::string& mask) { return mask.find_first_of("*?") != std::string::npos; }

uint32_t DosTimeOf(time_t t) {
  struct tm lt;
  if (!localtime_r(&t, &lt)) return 0;
  int year = lt.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0;
  uint32_t date = uint32_t(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
  uint32_t tod = uint32_t((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
  return (date << 16) | tod;
}

std::string JoinSystem(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  if (last == '\\' || last == '/' || last == ':') return folder + name;
  return folder + "\\" + name;
}

}  // namespace

void SetFileHost(FileHost* host) { gHost = host; }

std::string NativePathFromSystem(const std::string& system) {
  std::string p = system;
  std::string prefix;
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    if (FileHost* host = gHost) prefix = host->NetworkRoot();
    p = p.substr(1);  // keep one separator in front of the server
  } else if (p.size() >= 2 && p[1] == ':' &&
             ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    p = p.substr(2);
    if (p.empty()) p = "/";
  }
  std::replace(p.begin(), p.end(), '\\', '/');
  if (!prefix.empty()) {
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    p = prefix + p;
  }
  return p;
}

std::string SystemPathFromNative(const std::string& native) {
  std::string p = native;
  if (p.empty() || p[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
      std::string base = cwd;
      if (base.back() != '/') base += '/';
      p = base + p;
    }
  }
  // Drop "./" pieces and doubled slashes; a trailing slash goes as well.
  std::string clean;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '/' && !clean.empty() && clean.back() == '/') continue;
    if (p[i] == '.' && !clean.empty() && clean.back() == '/' && (i + 1 == p.size() || p[i + 1] == '/')) {
      ++i;
      continue;
    }
    clean += p[i];
  }
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  std::replace(clean.begin(), clean.end(), '/', '\\');
  return "C:" + clean;
}

struct FileSearch::Impl {
  std::vector<FileFindData> results;
  size_t next = 0;
};

FileSearch::FileSearch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FileSearch::~FileSearch() = default;

std::unique_ptr<FileSearch> FileSearch::First(const std::string& pattern, FileFindData& found,
                                              std::string* refusal) {
  if (refusal) refusal->clear();
  size_t cut = pattern.find_last_of("\\/");
  std::string folder = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
  std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  if (mask.empty()) return nullptr;
  std::string nativeFolder = folder.empty() ? std::string(".") : NativePathFromSystem(folder);

  DIR* dir = opendir(nativeFolder.c_str());
  if (!dir) {
    RememberErrno();
    // A folder that is not there matches nothing; one that is there but
    // cannot be listed is no empty folder.
    if (refusal && errno != ENOENT && errno != ENOTDIR) *refusal = tLastError;
    return nullptr;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    errno = 0;
    // A backslash cannot stand in a system path: such names are not listed.
    if (n.find('\\') != std::string::npos) continue;
    names.push_back(n);
  }
  if (errno != 0) {
    // The listing broke off: what it gave is not the whole folder.
    RememberErrno();
    if (refusal) *refusal = tLastError;
    closedir(dir);
    return nullptr;
  }
  closedir(dir);
  std::sort(names.begin(), names.end());

  // Alternate names: names that fit 8.3 keep theirs and are taken first,
  // the others are numbered in name order.
  AlternateNames alternates;
  for (const std::string& n : names)
    if (FitsShortName(n)) alternates.Take(UpperAsciiText(n));

  FileHost* const host = gHost;

  bool literal = !HasWildcards(mask);
  bool exactExists = literal && std::find(names.begin(), names.end(), mask) != names.end();

  auto impl = std::make_unique<Impl>();
  for (const std::string& n : names) {
    bool dots = n == "." || n == "..";
    std::string alt = dots ? std::string() : alternates.Make(n);
    bool match;
    if (literal)
      match = exactExists ? n == mask : UpperAsciiText(n) == UpperAsciiText(mask) || UpperAsciiText(alt) == UpperAsciiText(mask);
    else
      match = WildcardMatch(mask, n) || (!alt.empty() && WildcardMatch(mask, alt));
    if (!match) continue;

    std::string nativePath = nativeFolder + (nativeFolder.back() == '/' ? "" : "/") + n;
    FileFindData d;
    d.name = n;
    d.alternateName = alt;
    struct stat st;
    bool link = false;
    if (lstat(nativePath.c_str(), &st) != 0 && dots) {
      d.attributes = kAttrDirectory;  // "." and ".." are the folder and its parent
      impl->results.push_back(std::move(d));
      continue;
    }
    if (lstat(nativePath.c_str(), &st) != 0) {
      // Listed, but nothing can be learnt of it (a folder without the
      // right to enter it): reported with the reason, never left out.
      d.unreadable = std::strerror(errno);
      impl->results.push_back(std::move(d));
      if (literal) break;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      link = true;
      // A link tells what it leads to; one that leads nowhere is the link.
      struct stat target;
      if (stat(nativePath.c_str(), &target) == 0) st = target;
    }
    if (link) d.attributes |= kAttrReparsePoint;
    if (S_ISDIR(st.st_mode)) {
      d.attributes |= kAttrDirectory;
    } else {
      d.attributes |= kAttrArchive;
      d.size = static_cast<uint64_t>(st.st_size);
    }
    if (!(st.st_mode & S_IWUSR)) d.attributes |= kAttrReadOnly;
    if (!dots && n[0] == '.') d.attributes |= kAttrHidden;
    d.dosTime = DosTimeOf(st.st_mtime);
    if (host && !dots) d.attributes = host->Attributes(JoinSystem(folder, n), d.attributes);
    impl->results.push_back(std::move(d));
    if (literal) break;
  }
  if (impl->results.empty()) return nullptr;
  found = impl->results[0];
  impl->next = 1;
  return std::make_unique<FileSearch>(std::move(impl));
}

bool FileSearch::Next(FileFindData& found) {
  if (impl_->next >= impl_->results.size()) return false;
  found = std::move(impl_->results[impl_->next++]);
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(NativePathFromSystem(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  if (stat(NativePathFromSystem(path).c_str(), &st) != 0) {
    RememberErrno();
    return false;
  }
  if (S_ISDIR(st.st_mode)) return true;
  tLastError = std::strerror(ENOTDIR);
  return false;
}

bool DeleteFileAt(const std::string& path) {
  if (unlink(NativePathFromSystem(path).c_str()) == 0) return true;
  RememberErrno();
  return false;
}

bool ReplaceFileWith(const std::string& from, const std::string& to) {
  if (FileHost* host = gHost) {
    if (const int fault = host->BeforeReplace(from, to)) {
      tLastError = std::strerror(fault);
      return false;
    }
  }
  if (::rename(NativePathFromSystem(from).c_str(), NativePathFromSystem(to).c_str()) == 0) return true;
  RememberErrno();
  return false;
}

bool CreateFolder(const std::string& path) {
  if (::mkdir(NativePathFromSystem(path).c_str(), 0777) == 0) return true;
  RememberErrno();
  return false;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  const std::string a = NativePathFromSystem(from), b = NativePathFromSystem(to);
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    RememberErrno();
    return false;
  }
  // A file system without the exclusive rename: a new link fails on an
  // existing name.
  if (::link(a.c_str(), b.c_str()) != 0) {
    RememberErrno();
    return false;
  }
  ::unlink(a.c_str());
  return true;
}

bool SetFileModified(FileHandle file, int64_t utcSeconds) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = time_t(utcSeconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (::futimens(int(file), times) == 0) return true;
  RememberErrno();
  return false;
}

FileHandle OpenFile(const std::string& path, FileAccess access, FileShare /*share: not enforced here*/) {
  int flags = access == FileAccess::Read ? O_RDONLY : access == FileAccess::Write ? O_WRONLY : O_RDWR;
  std::string native = NativePathFromSystem(path);
  struct stat st;
  if (stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    tLastError = "Is a directory";
    return kInvalidFile;
  }
  // Without O_NONBLOCK, opening a FIFO (or a device that waits for a
  // peer) blocks until a writer comes, maybe forever; Windows has no such
  // files in a folder. Once open, reads block as usual again.
  int fd = ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    RememberErrno();
    return kInvalidFile;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

FileHandle CreateFileAlways(const std::string& path) {
  int fd = ::open(NativePathFromSystem(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    RememberErrno();
    return kInvalidFile;
  }
  return fd;
}

int64_t ReadFile(FileHandle file, void* buffer, uint32_t count) {
  if (FileHost* host = gHost) host->BeforeRead(file);
  uint8_t* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(static_cast<int>(file), p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RememberErrno();
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t WriteFile(FileHandle file, const void* buffer, uint32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(static_cast<int>(file), p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RememberErrno();
      return -1;
    }
    done += n;
  }
  return done;
}

int64_t SeekFile(FileHandle file, int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(static_cast<int>(file), static_cast<off_t>(offset), whence);
  if (r < 0) {
    RememberErrno();
    return -1;
  }
  return static_cast<int64_t>(r);
}

bool SetEndOfFileHere(FileHandle file) {
  off_t here = ::lseek(static_cast<int>(file), 0, SEEK_CUR);
  if (here < 0 || ::ftruncate(static_cast<int>(file), here) != 0) {
    RememberErrno();
    return false;
  }
  return true;
}

bool FlushFile(FileHandle file) {
  if (FileHost* host = gHost) {
    if (const int fault = host->BeforeFlush(file)) {
      tLastError = std::strerror(fault);
      return false;
    }
  }
  if (::fsync(static_cast<int>(file)) != 0) {
    RememberErrno();
    return false;
  }
  return true;
}

bool CloseFile(FileHandle file) {
  if (file == kInvalidFile) return false;
  // A fault the host names still closes the descriptor.
  FileHost* const host = gHost;
  const int fault = host ? host->BeforeClose(file) : 0;
  if (::close(static_cast<int>(file)) != 0) {
    RememberErrno();
    return false;
  }
  if (fault) {
    tLastError = std::strerror(fault);
    return false;
  }
  return true;
}

std::string LastFileErrorText() { return tLastError; }

// An open is a system call of a few microseconds, but the bytes of small
// files are read on helpers only (a read that never comes back holds a
// helper, not the caller): two, as on Windows.
unsigned DefaultFileProbeHelpers() { return 2; }

}  // namespace platform

#pragma once
// The C library's own functions behind the interposed ones, found with
// dlsym(RTLD_NEXT) on first use.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>

namespace vrec {
namespace preload {

struct RealCalls {
  int (*open)(const char*, int, ...);
  int (*openat)(int, const char*, int, ...);
  int (*close)(int);
  int (*ioctl)(int, unsigned long, ...);
  int (*fstat)(int, struct stat64*);
  int (*stat)(const char*, struct stat64*);
  ssize_t (*read)(int, void*, size_t);
  ssize_t (*write)(int, const void*, size_t);
  off64_t (*lseek)(int, off64_t, int);
  FILE* (*fopen)(const char*, const char*);
};

const RealCalls& Real();
// Any other entry point by name (nullptr when the library has none).
void* RealSymbol(const char* name);

}  // namespace preload
}  // namespace vrec

/*
 * Finds the functions that come after this library in the loader's search order, so that code
 * which replaces them can still call through. The table is filled on the first call of Real() and
 * shared by later callers.
 */
#include "tools/vrec/preload/real_calls.h"

#include <dlfcn.h>

namespace vrec {
namespace preload {

void* RealSymbol(const char* name) { return dlsym(RTLD_NEXT, name); }

const RealCalls& Real() {
  static const RealCalls calls = [] {
    RealCalls c;
    // The 64-bit variants are taken where there are two. A name that is not found leaves a null
    // pointer in its field.
    c.open = reinterpret_cast<int (*)(const char*, int, ...)>(RealSymbol("open64"));
    c.openat = reinterpret_cast<int (*)(int, const char*, int, ...)>(RealSymbol("openat64"));
    c.close = reinterpret_cast<int (*)(int)>(RealSymbol("close"));
    c.ioctl = reinterpret_cast<int (*)(int, unsigned long, ...)>(RealSymbol("ioctl"));
    c.fstat = reinterpret_cast<int (*)(int, struct stat64*)>(RealSymbol("fstat64"));
    c.stat = reinterpret_cast<int (*)(const char*, struct stat64*)>(RealSymbol("stat64"));
    c.read = reinterpret_cast<ssize_t (*)(int, void*, size_t)>(RealSymbol("read"));
    c.write = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(RealSymbol("write"));
    c.lseek = reinterpret_cast<off64_t (*)(int, off64_t, int)>(RealSymbol("lseek64"));
    c.fopen = reinterpret_cast<FILE* (*)(const char*, const char*)>(RealSymbol("fopen64"));
    return c;
  }();
  return calls;
}

}  // namespace preload
}  // namespace vrec

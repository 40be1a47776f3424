// hold_file FILE SECONDS READY: opens FILE for reading and writing without
// sharing it with anybody (share mode 0), creates the file READY to say so,
// and holds FILE open until it is killed or SECONDS have passed. Another
// program that opens FILE meanwhile gets a sharing violation, as with a
// file a running program keeps locked. Exit code 0 after the time-out, 2
// on a usage error, 3 when FILE cannot be opened.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hold_file FILE SECONDS READY\n");
    return 2;
  }
  HANDLE held = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open %s (error %lu)\n", argv[1], GetLastError());
    return 3;
  }
  HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  Sleep(DWORD(std::strtoul(argv[2], nullptr, 10)) * 1000);
  CloseHandle(held);
  return 0;
}

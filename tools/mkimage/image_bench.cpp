// image_bench: time and memory of the compilation tree and the layout for
// large trees (10,000, 100,000 and 600,000 entries, up to 20,000 folders),
// and of the path-table ordering of 20,000 folders alone.
//
// The entries are added the way a folder insert adds them (AddDir and
// AddFile with search results), from generated search results, so the
// figures are those of the tree and not of the disk.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/burner.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Resident memory now and at its peak, in bytes (Linux; 0 elsewhere).
long long StatusValue(const char* key) {
#ifdef __linux__
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long long kb = 0;
  size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0) kb = std::atoll(line + n + 1);
  std::fclose(f);
  return kb * 1024;
#else
  (void)key;
  return 0;
#endif
}

void ResetPeak() {
#ifdef __linux__
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
#endif
}

uint32_t Lcg(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

struct Figures {
  double insert, order, layout, prepare;
  long long tree, peak;
  double nameBytes;
};

// A random tree of `folders` folders (each under one of the folders made
// before it) holding `entries - folders` files spread evenly.
Figures Run(TBurner& burner, int entries, int folders) {
  burner.ClearCompilation(entries + 16, folders + 16);
  long long base = StatusValue("VmRSS:");
  ResetPeak();
  uint32_t seed = 12345;
  auto t0 = std::chrono::steady_clock::now();
  std::vector<TFolderEntry*> made{burner.RootDir};
  std::vector<std::string> sourceOf{"C:\\DATA"};
  made.reserve(folders + 1);
  platform::FileFindData rec;
  rec.attributes = 0x10;
  rec.dosTime = (uint32_t(25) << 25) | (3u << 21) | (14u << 16) | (10u << 11);
  for (int i = 0; i < folders; ++i) {
    size_t parent = Lcg(seed) % made.size();
    char name[64], alt[16];
    std::snprintf(name, sizeof name, "Folder number %06d", i);
    std::snprintf(alt, sizeof alt, "FOLDER~%d", i % 9 + 1);
    rec.name = name;
    rec.alternateName = alt;
    TFolderEntry* d = burner.AddDir(made[parent], rec);
    if (!d) break;
    made.push_back(d);
    sourceOf.push_back(sourceOf[parent] + "\\" + name);
  }
  int files = entries - int(made.size()) + 1;
  rec.attributes = 0x20;
  for (int i = 0; i < files; ++i) {
    size_t at = size_t(i) % made.size();
    char name[64], alt[16];
    std::snprintf(name, sizeof name, "Document %07d.txt", i);
    std::snprintf(alt, sizeof alt, "D%07d.TXT", i);
    rec.name = name;
    rec.alternateName = alt;
    rec.size = 1000 + Lcg(seed) % 100000;
    burner.AddFile(made[at], rec, sourceOf[at] + "\\" + name);
  }
  Figures f{};
  f.insert = Seconds(t0);
  long long afterInsert = StatusValue("VmHWM:");
  f.tree = afterInsert > base ? afterInsert - base : 0;

  t0 = std::chrono::steady_clock::now();
  OrderDirs();
  f.order = Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  burner.BuildLayout();
  f.layout = Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  burner.PrepareImage();
  f.prepare = Seconds(t0);
  long long peak = StatusValue("VmHWM:");
  f.peak = peak > base ? peak - base : 0;

  double bytes = 0;
  for (int32_t i = 0; i < FileCount; ++i)
    bytes += FileTable[i]->LongName.size() + FileTable[i]->IsoName.size() + FileTable[i]->SourcePath.size();
  f.nameBytes = bytes / FileCount;
  return f;
}

}  // namespace

int main() {
  TBurner burner;
  // tree B/ent: peak memory of the filled tree per entry; peak B/ent: the
  // same at the end, the metadata blocks of the image included; names
  // B/ent: bytes of the long name, ISO name and source path of an entry.
  std::printf("%9s %8s %9s %9s %9s %9s %11s %10s %10s %11s\n", "entries", "folders", "insert s", "order s",
              "layout s", "prepare s", "metadata MB", "tree B/ent", "peak B/ent", "names B/ent");
  struct {
    int entries, folders;
  } sizes[] = {{10000, 2000}, {100000, 20000}, {600000, 20000}};
  for (auto s : sizes) {
    Figures f = Run(burner, s.entries, s.folders);
    std::printf("%9d %8d %9.3f %9.3f %9.3f %9.3f %11.1f %10.0f %10.0f %11.0f\n", burner.EntryCount(),
                burner.DirectoryCount(), f.insert, f.order, f.layout, f.prepare,
                burner.MetadataStream.Size() / 1048576.0, double(f.tree) / burner.EntryCount(),
                double(f.peak) / burner.EntryCount(), f.nameBytes);
    std::fflush(stdout);
  }
  return 0;
}

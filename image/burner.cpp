// The burner component: construction, settings, block arithmetic.
#include "image/burner.h"

uint8_t ImageHeader[kImageHeaderSize];
uint32_t ImageHeaderLength = 0;

int64_t BlocksOf(int64_t bytes) { return bytes <= 0 ? 0 : (bytes + kBlockSize - 1) / kBlockSize; }

TBurner::TBurner(void* owner) : TSCSIDevice(owner) {
  MetadataStream.Clear();
  WritePostGap = true;
  ResetCompilation();
  SetCacheSize(4194304);
  JolietFileSystem = true;
  FinalizeTrack = true;
  version_ = "1.21";
  UnderrunProtection = true;
}

TBurner::~TBurner() {
  MetadataStream.Clear();
  // The tables are process-wide: they are this burner's only while no other
  // burner has cleared them since.
  if (TablesOwner == this) {
    FreeCompilationTables(0, 0);
    TablesOwner = nullptr;
  }
  RootDir = nullptr;
}

void TBurner::SetCacheSize(int32_t value) {
  if (value < 2097152) value = 2097152;
  cacheSize_ = value - value % 2048;
}

void TBurner::SetVersion(const std::string&) { version_ = "1.21"; }

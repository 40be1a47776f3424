#pragma once
// The cache's view of a burner: its MetadataStream, the process-wide
// FileTable, source files opened with TFileStream (read, deny none), and
// the burner's critical section as the shared lock.
#include <memory>

#include "image/burner.h"
#include "recording/cache_source.h"
#include "recording/read_ahead_cache.h"

namespace recording {

std::unique_ptr<CacheSource> MakeBurnerCacheSource(TBurner& burner);

// The device object's Lock/Unlock as the cache's shared lock.
class DeviceLockShare : public SharedLock {
 public:
  explicit DeviceLockShare(TSCSIDevice& device) : device_(device) {}
  void Enter() override { device_.Lock(); }
  void Leave() override { device_.Unlock(); }
 private:
  TSCSIDevice& device_;
};

}  // namespace recording

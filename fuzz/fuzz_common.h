#pragma once
// Helpers shared by the fuzz targets.
#include <cstdio>
#include <cstdlib>

#include "device/zoZovEvu.h"

// A property of the code under test that does not hold: a finding.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// The device object with its address switch reachable.
class FuzzDevice : public TSCSIDevice {
 public:
  using TSCSIDevice::Deselect;
  using TSCSIDevice::SelectAddress;
};

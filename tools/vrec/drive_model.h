#pragma once
// The kinds of drive the recorder can play: what they read and write, their
// identification and their speed tables.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vrec/media.h"

namespace vrec {

enum class DriveKind { DvdWriter, CdWriter, DvdRom, CdRom, BdWriter };

struct DriveModel {
  DriveKind kind;
  const char* name;      // as state.txt spells it
  const char* vendor;    // default INQUIRY identification
  const char* product;
  const char* revision;
  uint32_t bufferKB;
};

const DriveModel& ModelOf(DriveKind kind);
bool DriveKindFromName(const std::string& name, DriveKind* out);

bool DriveReads(DriveKind kind, Medium m);
bool DriveWrites(DriveKind kind, Medium m);
// Profiles the drive knows, in the order of the profile list.
std::vector<uint16_t> DriveProfiles(DriveKind kind);

// Write speeds in kB/s the drive offers for a medium, fastest first; with no
// writable medium the drive's CD-R table. Empty for readers.
std::vector<uint16_t> WriteSpeeds(DriveKind kind, Medium m);
uint16_t MaxReadSpeed(DriveKind kind, Medium m);
// The kinds that record at all, and those that read DVD.
bool IsWriter(DriveKind kind);
bool ReadsDvd(DriveKind kind);

// The listed speed a request settles on: the fastest one not above the
// request, the slowest one when the request is below all; 0 and FFFFh ask
// for the fastest.
uint16_t SnapSpeed(const std::vector<uint16_t>& speeds, uint32_t requested);

constexpr uint16_t kDvdX1 = 1385;  // kB/s
constexpr uint16_t kBdX1 = 4495;   // kB/s
constexpr double kCdX1 = 176.4;

}  // namespace vrec

#include "tools/vrec/drive_model.h"

namespace vrec {
namespace {

const DriveModel kModels[] = {
    {DriveKind::DvdWriter, "dvd-writer", "ARKVREC ", "DVD-RW VR-1650  ", "1.00", 2048},
    {DriveKind::CdWriter, "cd-writer", "ARKVREC ", "CD-RW VR-5232   ", "1.00", 2048},
    {DriveKind::DvdRom, "dvd-rom", "ARKVREC ", "DVD-ROM VR-1600 ", "1.00", 512},
    {DriveKind::CdRom, "cd-rom", "ARKVREC ", "CD-ROM VR-5200  ", "1.00", 128},
    {DriveKind::BdWriter, "bd-writer", "ARKVREC ", "BD-RE VR-1200   ", "1.00", 4096},
};

uint16_t Cd(int x) { return uint16_t(x * kCdX1 + 0.5); }
uint16_t Dvd(double x) { return uint16_t(x * kDvdX1 + 0.5); }
uint16_t Bd(double x) { return uint16_t(x * kBdX1 + 0.5); }

bool IsCdMedium(Medium m) { return m == Medium::CdRom || m == Medium::CdR || m == Medium::CdRw; }

}  // namespace

const DriveModel& ModelOf(DriveKind kind) {
  for (const DriveModel& m : kModels)
    if (m.kind == kind) return m;
  return kModels[0];
}

// Needs an exact match, case included. On failure out is left as it was.
bool DriveKindFromName(const std::string& name, DriveKind* out) {
  for (const DriveModel& m : kModels) {
    if (name == m.name) {
      *out = m.kind;
      return true;
    }
  }
  return false;
}

bool IsWriter(DriveKind kind) {
  return kind == DriveKind::DvdWriter || kind == DriveKind::CdWriter || kind == DriveKind::BdWriter;
}

bool ReadsDvd(DriveKind kind) {
  return kind == DriveKind::DvdWriter || kind == DriveKind::DvdRom || kind == DriveKind::BdWriter;
}

bool DriveReads(DriveKind kind, Medium m) {
  if (m == Medium::None) return false;
  if (kind == DriveKind::BdWriter) return true;
  if (IsBd(m)) return false;  // a DVD drive does not know the disc at all
  if (ReadsDvd(kind)) return true;
  return IsCdMedium(m);
}

bool DriveWrites(DriveKind kind, Medium m) {
  if (!InfoOf(m).writable) return false;
  if (kind == DriveKind::BdWriter) return true;
  if (kind == DriveKind::DvdWriter) return !IsBd(m);
  if (kind == DriveKind::CdWriter) return IsCdMedium(m);
  return false;
}

std::vector<uint16_t> DriveProfiles(DriveKind kind) {
  switch (kind) {
    case DriveKind::DvdWriter:
      return {0x0012, 0x0011, 0x0013, 0x0014, 0x0015, 0x001B, 0x001A, 0x002B, 0x0010, 0x000A, 0x0009, 0x0008};
    case DriveKind::BdWriter:
      return {0x0043, 0x0041, 0x0040, 0x0012, 0x0011, 0x0013, 0x0014, 0x0015, 0x001B, 0x001A, 0x002B,
              0x0010, 0x000A, 0x0009, 0x0008};
    case DriveKind::CdWriter: return {0x000A, 0x0009, 0x0008};
    case DriveKind::DvdRom: return {0x0010, 0x0008};
    case DriveKind::CdRom: return {0x0008};
  }
  return {};
}

std::vector<uint16_t> WriteSpeeds(DriveKind kind, Medium m) {
  if (kind == DriveKind::DvdRom || kind == DriveKind::CdRom) return {};
  switch (m) {
    case Medium::CdRw: return {Cd(24), Cd(16), Cd(10), Cd(4)};
    case Medium::DvdR: return {Dvd(16), Dvd(12), Dvd(8), Dvd(4)};
    case Medium::DvdRwRestricted:
    case Medium::DvdRwSequential: return {Dvd(6), Dvd(4), Dvd(2)};
    case Medium::DvdPlusR: return {Dvd(16), Dvd(12), Dvd(8), Dvd(4), Dvd(2.4)};
    case Medium::DvdPlusRw: return {Dvd(8), Dvd(4), Dvd(2.4)};
    case Medium::DvdRam: return {Dvd(5), Dvd(3), Dvd(2)};
    case Medium::DvdPlusRDl: return {Dvd(8), Dvd(6), Dvd(4), Dvd(2.4)};
    case Medium::DvdRDl: return {Dvd(8), Dvd(6), Dvd(4)};
    // 12x is the fastest a 16-bit speed field holds (53,940 kB/s).
    case Medium::BdR: return {Bd(12), Bd(8), Bd(6), Bd(4), Bd(2)};
    case Medium::BdRe: return {Bd(2), Bd(1)};
    default: return {Cd(48), Cd(40), Cd(32), Cd(24), Cd(16)};
  }
}

uint16_t MaxReadSpeed(DriveKind kind, Medium m) {
  if (IsBd(m) && kind == DriveKind::BdWriter) return Bd(8);
  if (IsDvd(m) && ReadsDvd(kind)) return IsDoubleLayer(m) ? Dvd(12) : Dvd(16);
  return Cd(48);
}

// Rounds down to an offered speed. With 8x, 4x and 2.4x, a request for 5x gives 4x, and one for 1x
// gives 2.4x, the slowest. 0 and values from FFFFh up ask for the maximum.
uint16_t SnapSpeed(const std::vector<uint16_t>& speeds, uint32_t requested) {
  if (speeds.empty()) return 0;
  if (requested == 0 || requested >= 0xFFFF) return speeds.front();
  for (uint16_t s : speeds)
    if (s <= requested) return s;
  return speeds.back();
}

}  // namespace vrec

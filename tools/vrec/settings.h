#pragma once
// Drive identity, behaviour knobs and fault knobs, as state.txt and the
// environment set them (keys listed in settings.cpp).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/vrec/drive_model.h"
#include "tools/vrec/sense_script.h"

namespace vrec {

struct Settings {
  // Identity.
  DriveKind kind = DriveKind::DvdWriter;
  std::string vendor, product, revision;  // empty: the model's own
  int peripheralType = 5;
  int target = 1;        // ASPI target id on host adapter 0
  std::string letter;    // drive letter ASPI's get-disk-info reports; empty: none

  // Behaviour.
  int longOpPolls = 2;           // NOT READY answers after an immediate close/blank/format
  int readyPollsAfterLoad = 1;   // BECOMING READY answers after the tray closes
  bool unitAttentionOnLoad = false;
  bool blockDescriptor = false;  // MODE SENSE returns an 8-byte block descriptor
  bool vendorPage30 = false;
  uint32_t paceKBps = 0;         // 0: instant; else the buffer drains at this rate
  uint32_t readPaceKBps = 0;     // 0: instant; else READ(10) takes its time at this rate
  bool logWriteData = false;     // log every WRITE(10) with its first bytes
  int closeMs = 0;               // a CLOSE TRACK/SESSION without Immed takes this long (0: as paced)

  // Faults.
  int busyCommands = 0;            // SCSI status BUSY for the next N commands
  int notReadyPolls = 0;           // NOT READY, CAUSE NOT REPORTABLE for N commands
  int64_t mediumErrorLba = -1;     // MEDIUM ERROR for a read or write touching it
  int64_t readErrorLba = -1;       // MEDIUM ERROR for a read touching it; writes store it
  int64_t corruptLba = -1;         // a write touching it stores that block altered
  int64_t lostWriteLba = -1;       // a write touching it is answered GOOD, that block is not stored
  int64_t trackNwa = -1;           // READ TRACK INFORMATION gives this next writable address (-1: the disc's)
  int trackNwaValid = -1;          // ... with NWA_V set (1) or clear (0) (-1: as the disc's)
  int hangOpcode = -1;             // this opcode never completes ...
  int hangSkip = 0;                // ... after letting this many through ...
  int hangCount = 1;               // ... this many times (-1: always)
  bool writeProtect = false;
  bool noGetConfiguration = false;
  bool noReadBufferCapacity = false;
  bool plusRwNeedsFormat = false;  // WRITE on an unformatted DVD+RW fails with ASC 30h
  bool noTestWrite = false;        // the drive has no test write: not in its capabilities, the page bit ignored
  int vanishAfter = -1;            // the unit disappears after N more commands
  bool vanished = false;
  int trayOpenAfter = -1;          // the tray opens after N more commands (the disc stays in it)
  SenseScript senseScript;         // scripted answers to particular commands
};

// Key/value access for state.txt, the environment and `vrec set`.
std::vector<std::string> SettingKeys();
bool SetSetting(Settings& s, const std::string& key, const std::string& value, std::string* error);
std::string GetSetting(const Settings& s, const std::string& key);
// VREC_<KEY> with dots as underscores, upper case: fault.busy_commands -> VREC_FAULT_BUSY_COMMANDS.
std::string EnvironmentName(const std::string& key);

}  // namespace vrec

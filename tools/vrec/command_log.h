#pragma once
// The log of every command the drive received: in memory for native tests,
// and one line per command in DIR/commands.log for scripts. Consecutive
// successful WRITE(10)s at following addresses fold into one entry unless
// knob.log_write_data is on.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vrec/drive.h"

namespace vrec {

struct LogEntry {
  uint64_t seq = 0;
  uint64_t ms = 0;                 // since the recorder opened
  std::vector<uint8_t> cdb;
  std::vector<uint8_t> dataOut;    // the bytes sent (WRITE(10) data only with knob.log_write_data)
  uint32_t dataOutLen = 0;
  Reply reply;
  uint32_t repeat = 1;             // WRITE(10) commands folded into this entry
  uint32_t firstLba = 0, blocks = 0;  // for WRITE(10)
  uint8_t Opcode() const { return cdb.empty() ? 0xFF : cdb[0]; }
  bool Good() const { return reply.delivery == Delivery::Done && reply.status == ScsiStatus::Good; }
};

class CommandLog {
 public:
  explicit CommandLog(std::string path);  // empty path: memory only
  ~CommandLog();
  void Add(const Command& c, const Reply& r, bool keepWriteData);
  std::vector<LogEntry> Entries() const { return entries_; }
  void Clear();
  void Flush();  // writes out a pending WRITE(10) run and the buffered lines
  static std::string Format(const LogEntry& e);

 private:
  std::string path_;
  std::vector<LogEntry> entries_;
  bool runOpen_ = false;
  std::string pending_;
  uint64_t seq_ = 0;
  uint64_t startMs_;
};

}  // namespace vrec

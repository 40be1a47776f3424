/*
 * Turns the commands passed to Add into entries and text lines. Add either extends the open run of
 * WRITE(10)s, whose line is held back while it can still grow, or closes that run and starts a new
 * entry. Finished lines gather in pending_ until Flush appends them to the file; a command that
 * opens no run flushes at once. While runOpen_ is set, the run is the last element of entries_.
 */
#include "tools/vrec/command_log.h"

#include <algorithm>
#include <cstdio>

#include "tools/vrec/block_store.h"
#include "tools/vrec/bytes.h"
#include "tools/vrec/opcodes.h"

namespace vrec {
namespace {

constexpr size_t kMaxKeptData = 65536;
constexpr size_t kMaxLineData = 256;

std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    out += b;
  }
  return out;
}

// Delivery is judged before status, since status and sense matter here only for a command that was
// delivered as Done.
std::string Outcome(const Reply& r) {
  char b[64];
  switch (r.delivery) {
    case Delivery::NeverCompletes: return "NEVER COMPLETES";
    case Delivery::UnitGone: return "UNIT GONE";
    case Delivery::DataLengthMismatch: return "DATA LENGTH MISMATCH";
    case Delivery::Done: break;
  }
  if (r.status == ScsiStatus::Busy) return "BUSY";
  if (r.status == ScsiStatus::CheckCondition) {
    std::snprintf(b, sizeof b, "CHECK %X/%02X/%02X", r.sense.key, r.sense.asc, r.sense.ascq);
    return b;
  }
  std::snprintf(b, sizeof b, "GOOD in=%u", r.dataInLen);
  return b;
}

}  // namespace

CommandLog::CommandLog(std::string path) : path_(std::move(path)), startMs_(Drive::NowMs()) {}

CommandLog::~CommandLog() { Flush(); }

std::string CommandLog::Format(const LogEntry& e) {
  char head[96];
  // The time is split into seconds and padded milliseconds: 12045 prints as +12.045s.
  std::snprintf(head, sizeof head, "#%llu +%llu.%03llus %s", (unsigned long long)e.seq,
                (unsigned long long)(e.ms / 1000), (unsigned long long)(e.ms % 1000), OpcodeName(e.Opcode()));
  std::string line = head;
  if (e.Opcode() == op::kWrite10 && e.dataOut.empty()) {
    char w[96];
    std::snprintf(w, sizeof w, " x%u lba=%u blocks=%u", e.repeat, e.firstLba, e.blocks);
    line += w;
  }
  line += " cdb=" + Hex(e.cdb.data(), e.cdb.size());
  if (e.dataOutLen) {
    line += " out=" + std::to_string(e.dataOutLen);
    if (!e.dataOut.empty()) line += ":" + Hex(e.dataOut.data(), std::min(e.dataOut.size(), kMaxLineData));
  }
  line += " -> " + Outcome(e.reply);
  return line;
}

void CommandLog::Add(const Command& c, const Reply& r, bool keepWriteData) {
  const uint8_t opcode = c.cdbLen ? c.cdb[0] : 0xFF;
  const bool write = opcode == op::kWrite10 && c.cdbLen >= 10;
  const bool good = r.delivery == Delivery::Done && r.status == ScsiStatus::Good;
  const uint32_t lba = write ? Be32(c.cdb + 2) : 0;
  const uint32_t blocks = write ? Be16(c.cdb + 7) : 0;
  if (write && good && !keepWriteData && runOpen_ && !entries_.empty()) {
    LogEntry& last = entries_.back();
    // A run at LBA 100 with 32 blocks accepts a write at 132 and then covers its blocks too,
    // keeping the first command's number, time and CDB. A write elsewhere ends the run.
    if (last.firstLba + last.blocks == lba) {
      ++last.repeat;
      last.blocks += blocks;
      last.dataOutLen += c.dataOutLen;
      return;
    }
  }
  if (runOpen_) {
    // The run's line has to be formatted before the push_back below, while entries_.back() is
    // still the run.
    pending_ += Format(entries_.back()) + "\n";
    runOpen_ = false;
  }
  LogEntry e;
  e.seq = ++seq_;
  e.ms = Drive::NowMs() - startMs_;
  e.cdb.assign(c.cdb, c.cdb + c.cdbLen);
  e.dataOutLen = c.dataOutLen;
  if (c.dataOut && (!write || keepWriteData))
    e.dataOut.assign(c.dataOut, c.dataOut + std::min<size_t>(c.dataOutLen, keepWriteData && write ? 64 : kMaxKeptData));
  e.reply = r;
  e.firstLba = lba;
  e.blocks = blocks;
  entries_.push_back(std::move(e));
  if (write && good && !keepWriteData) {
    runOpen_ = true;  // its line is written when the run ends
    return;
  }
  pending_ += Format(entries_.back()) + "\n";
  Flush();
}

void CommandLog::Flush() {
  if (runOpen_) {
    pending_ += Format(entries_.back()) + "\n";
    runOpen_ = false;
  }
  if (pending_.empty()) return;
  if (!path_.empty()) AppendToFile(path_, pending_);
  pending_.clear();
}

void CommandLog::Clear() {
  // Flush reads entries_.back() for an open run, so it has to come before the entries go.
  // Numbering continues afterwards.
  Flush();
  entries_.clear();
}

}  // namespace vrec

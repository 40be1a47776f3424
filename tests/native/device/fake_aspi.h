#pragma once
// A tiny ASPI library for the device tests: registered in-process as
// "WNASPI32.DLL", it records every request record it is given and answers
// from canned replies, so a test sees the exact bytes sent to a drive.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device/aspi_records.h"

namespace fake {

struct Reply {
  uint8_t status = aspi::SS_COMP;
  uint8_t haStat = 0;
  uint8_t targStat = 0;
  std::vector<uint8_t> data;   // copied into the data buffer (data-in)
  std::vector<uint8_t> sense;  // copied into the sense area when not SS_COMP
  bool neverCompletes = false;
};

inline Reply Fail(uint8_t key, uint8_t asc, uint8_t ascq) {
  Reply r;
  r.status = aspi::SS_ERR;
  r.targStat = 0x02;
  r.sense.assign(18, 0);
  r.sense[0] = 0x70;
  r.sense[2] = key;
  r.sense[7] = 10;
  r.sense[12] = asc;
  r.sense[13] = ascq;
  return r;
}

struct Sent {
  aspi::SRB_ExecSCSICmd srb;     // as the device layer handed it over
  void* record = nullptr;        // where the record lies
  std::vector<uint8_t> dataOut;  // the data-out buffer at send time
  uint8_t Op() const { return srb.CDBByte[0]; }
  uint8_t Cdb(int i) const { return srb.CDBByte[i]; }
};

struct Unit {
  uint8_t adapter = 0, target = 0, lun = 0;
  std::array<uint8_t, 36> inquiry{};
};
// Standard INQUIRY data of a CD/DVD unit with the given identification
// (vendor 8, product 16, revision 4 characters, padded with spaces).
std::array<uint8_t, 36> InquiryData(uint8_t peripheral, const std::string& vendor, const std::string& product,
                                    const std::string& revision = "1.00");

class Aspi {
 public:
  static Aspi& Get();
  // Forget everything, then register the library (with or without each entry point).
  void Reset(bool withSupportInfo = true, bool withSendCommand = true);

  uint8_t haCount = 1;
  bool haFails = false;
  int asyncDelayMs = -1;  // >= 0: complete from another thread after that delay
  bool signalFirst = false;  // with asyncDelayMs: signal the event at once, the status after the delay
  std::vector<Unit> units;
  std::map<uint8_t, Reply> byOpcode;                   // canned replies by opcode
  std::map<uint8_t, std::vector<uint8_t>> modePages;   // MODE SENSE reply by page code
  std::function<bool(const aspi::SRB_ExecSCSICmd&, Reply&)> custom;  // first say, when set
  uint8_t diskInfoDrive = 0xFF;  // SRB_Int13HDriveInfo; 0xFF: get disk info fails

  std::vector<Sent> sent;  // execute-command records, in order
  std::vector<aspi::SRB_Abort> aborts;
  int supportInfoCalls = 0;
  int sendCalls = 0;

  std::vector<Sent> Of(uint8_t opcode) const;
  std::vector<uint8_t> Opcodes() const;
  void Join();

  uint32_t Send(void* srb);
  // Completes the record of sent[index] now, as a library that answers
  // after its sender gave up: the data-out bytes it takes from the record's
  // data buffer at this moment are returned, the reply's data goes there.
  std::vector<uint8_t> CompleteLate(size_t index, const Reply& reply);

 private:
  void Complete(aspi::SRB_ExecSCSICmd* srb, const Reply& reply);
  std::vector<std::thread> workers_;
};

}  // namespace fake

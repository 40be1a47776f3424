#pragma once
// The fuzz transport: a built-in "WNASPI32.DLL" whose drive answers every
// SCSI command from the fuzzer's bytes, read in order.
//
// Each execute-command request takes, while bytes remain:
//   one outcome byte, by its top three bits
//     0-3  GOOD
//     4    CHECK CONDITION: then 18 bytes of sense data
//     5    host-adapter error: then host status, target status, 18 bytes of sense
//     6    another request status: then the SRB status byte (00h, pending,
//          reads as 02h aborted: a request that never ends would only wait out
//          the time limit) and 18 bytes of sense
//     7    GOOD
//   then, for data-in commands, a 16-bit little-endian length (cut to the
//   buffer) and that many bytes copied to the start of the data buffer.
// When the bytes run out every command completes GOOD and leaves its buffer
// as the device layer prepared it. Host-adapter inquiry reports one adapter;
// get-disk-info fails; aborts complete.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzaspi {

struct Options {
  // TEST UNIT READY completes GOOD without taking bytes: the disc queries
  // then never enter the multi-second waits for a drive becoming ready.
  bool testUnitReadyGood = true;
  // INQUIRY answers from the fixed identity below instead of the bytes.
  bool fixedInquiry = true;
};

// Registers the library (once) and loads the transport: afterwards
// TSCSIDevice::ASPIInitialized() is true and the unit at 0:1:0 is a
// CD/DVD writer while no bytes are fed.
void Install();
void SetOptions(const Options& options);
// The next commands read from these bytes (not copied: keep them alive).
void Feed(const uint8_t* data, size_t size);
// Stops reading bytes: the fixed drive answers again.
void StopFeeding();
// Commands answered since the last Feed.
uint32_t CommandsSinceFeed();

// The reply stream of one command in the format above, for seed files.
void AppendGood(std::vector<uint8_t>& stream, const uint8_t* data, size_t size);
void AppendCheckCondition(std::vector<uint8_t>& stream, const uint8_t sense[18], const uint8_t* data, size_t size);

}  // namespace fuzzaspi

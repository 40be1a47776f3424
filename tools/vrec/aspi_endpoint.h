#pragma once
// The ASPI for Win32 side of the recorder: one host adapter with the
// recorder as its single target, answering SRBs. Requests with
// SRB_EVENT_NOTIFY complete on a worker thread, which then signals the
// event; others complete before Send returns. A WRITE(10) that the worker
// finishes within a moment is reported complete by Send itself (the event
// is signalled all the same), so bulk data does not pay a thread wake-up
// per transfer. An unpaced READ(10) with nothing queued before it is
// answered within Send, into the caller's buffer, and its event signalled;
// every other evented request returns pending.
//
// Lock discipline: mu_ guards the queue, the in-flight job, the hung and
// aborted records and workerRunning_. A record's fields are written only
// under mu_ and only while the record is still owned (queued, in flight and
// not aborted); once an abort names it, nothing touches it again, since it
// lives on the caller's stack.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "device/aspi_records.h"
#include "tools/vrec/recorder.h"

namespace vrec {

constexpr uint32_t kAspiMaxTransfer = 0x00100000;  // 1 MiB

class AspiEndpoint {
 public:
  struct Hooks {
    std::function<void*(uint32_t)> unpackPointer;           // SRB_BufPointer, SRB_ToAbort
    std::function<void(uint32_t)> signal;                    // the SRB_PostProc event
    std::function<void(std::function<void()>)> startWorker;  // runs the body on a new thread
  };
  AspiEndpoint(std::shared_ptr<Recorder> recorder, Hooks hooks);
  // Waits until the worker has left the endpoint (unless told it is gone already).
  ~AspiEndpoint();
  void ForgetWorker();  // process exit: the worker thread no longer exists

  uint32_t SupportInfo() const;
  uint32_t Send(void* srb);
  Recorder& recorder() { return *recorder_; }

 private:
  struct Job {
    aspi::SRB_ExecSCSICmd* srb;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> out;
    std::vector<uint8_t> in;
    std::atomic<bool> finished{false};  // the worker is done with the record and the event
  };
  uint8_t HostAdapterInquiry(aspi::SRB_HAInquiry* srb);
  uint8_t GetDeviceType(aspi::SRB_GDEVBlock* srb);
  uint8_t GetDiskInfo(aspi::SRB_GetDiskInfo* srb);
  uint8_t Execute(aspi::SRB_ExecSCSICmd* srb);
  uint8_t Abort(aspi::SRB_Abort* srb);
  void WorkerBody();
  // Writes the outcome into the record; the status byte goes last.
  static void Complete(aspi::SRB_ExecSCSICmd* srb, const Reply& r, const uint8_t* in, uint8_t* buffer);

  std::shared_ptr<Recorder> recorder_;
  Hooks hooks_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> queue_;
  aspi::SRB_ExecSCSICmd* inFlight_ = nullptr;
  std::set<void*> hung_;     // records that will never complete
  std::set<void*> aborted_;  // the in-flight record was aborted
  bool workerRunning_ = false;
  std::atomic<uint64_t> queued_{0};  // requests ever queued, read without the lock to spin on
  bool stopping_ = false;
};

}  // namespace vrec

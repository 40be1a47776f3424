/*
 * Answers ASPI requests for one simulated recorder on host adapter 0. Send handles inquiries and
 * aborts on the spot, while SCSI commands go to the Recorder either on the caller's thread or,
 * when an event is to be signalled, usually through a queue served by one worker. The queue, the
 * request in flight and the sets of hung and aborted requests are guarded by mu_, which is not
 * held while the Recorder executes a command. The worker is started on demand and leaves when
 * idle, and the status byte in the caller's record is what announces the end of a request.
 */
#include "tools/vrec/aspi_endpoint.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "tools/vrec/opcodes.h"

namespace vrec {
namespace {

constexpr uint8_t kHaStatSelectionTimeout = 0x11;
constexpr uint8_t kHaStatDataOverrun = 0x12;

// Fills a fixed-width field padded with spaces and without a terminator: VREC ATAPI in 16 bytes is
// followed by 6 spaces. Longer text is cut at the width.
void PutText(uint8_t* dst, const char* text, size_t width) {
  std::memset(dst, ' ', width);
  std::memcpy(dst, text, std::min(std::strlen(text), width));
}

// Consulted only when the caller gave a buffer but no direction flag; an opcode not listed here is
// then taken to read data.
bool SendsData(uint8_t opcode) {
  return opcode == op::kWrite10 || opcode == op::kModeSelect10 || opcode == op::kSetStreaming ||
         opcode == op::kSendDvdStructure || opcode == op::kFormatUnit;
}

struct Target {
  int target = 0;
  int peripheralType = 5;
  bool gone = false;
  bool instantReads = false;  // READ(10) answers without pacing
  std::string letter;
};

// Copies the settings out, so nothing refers to the Drive after the Inspect callback ends. The
// copy is a snapshot and may be out of date by the time a command runs.
Target TargetOf(Recorder& r) {
  Target t;
  r.Inspect([&t](const Drive& d) {
    t.target = d.settings.target;
    t.peripheralType = d.settings.peripheralType;
    t.gone = d.settings.vanished;
    t.letter = d.settings.letter;
    t.instantReads = d.settings.readPaceKBps == 0;
  });
  return t;
}

}  // namespace

AspiEndpoint::AspiEndpoint(std::shared_ptr<Recorder> recorder, Hooks hooks)
    : recorder_(std::move(recorder)), hooks_(std::move(hooks)) {}

// Waits for the worker, which uses members of this object. The worker leaves only once the queue
// is empty, so requests already queued are still executed first.
AspiEndpoint::~AspiEndpoint() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  cv_.wait(lock, [this] { return !workerRunning_; });
}

// Without this the destructor would wait forever for a thread that no longer exists to clear
// workerRunning_.
void AspiEndpoint::ForgetWorker() {
  // A thread killed at process exit may have held the lock: do not wait for it.
  std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
  workerRunning_ = false;
}

// The status goes into bits 8 to 15 and the number of host adapters, 1, into the low byte.
uint32_t AspiEndpoint::SupportInfo() const { return uint32_t(aspi::SS_COMP) << 8 | 1; }

uint32_t AspiEndpoint::Send(void* record) {
  if (!record) return aspi::SS_ERR;
  auto* hdr = static_cast<aspi::SRB_Header*>(record);
  uint8_t status;
  switch (hdr->SRB_Cmd) {
    case aspi::SC_HA_INQUIRY: status = HostAdapterInquiry(static_cast<aspi::SRB_HAInquiry*>(record)); break;
    case aspi::SC_GET_DEV_TYPE: status = GetDeviceType(static_cast<aspi::SRB_GDEVBlock*>(record)); break;
    // Returns directly because Execute sets the status itself. Once a request is queued the worker
    // may already have stored its final status, and writing SS_PENDING over it here would leave
    // the caller polling forever.
    case aspi::SC_EXEC_SCSI_CMD: return Execute(static_cast<aspi::SRB_ExecSCSICmd*>(record));
    case aspi::SC_ABORT_SRB: status = Abort(static_cast<aspi::SRB_Abort*>(record)); break;
    case aspi::SC_GET_DISK_INFO: status = GetDiskInfo(static_cast<aspi::SRB_GetDiskInfo*>(record)); break;
    default: status = aspi::SS_INVALID_CMD; break;
  }
  hdr->SRB_Status = status;
  return status;
}

uint8_t AspiEndpoint::HostAdapterInquiry(aspi::SRB_HAInquiry* srb) {
  // Set before the adapter check, so a caller probing a wrong adapter number still learns how many
  // there are.
  srb->HA_Count = 1;
  if (srb->hdr.SRB_HaId != 0) return aspi::SS_INVALID_HA;
  srb->HA_SCSI_ID = 7;
  PutText(srb->HA_ManagerId, "ASPI for WIN32", 16);
  PutText(srb->HA_Identifier, "VREC ATAPI", 16);
  std::memset(srb->HA_Unique, 0, sizeof srb->HA_Unique);
  srb->HA_Unique[0] = 0x03;  // buffers aligned on 4 bytes
  srb->HA_Unique[3] = 8;     // targets
  std::memcpy(&srb->HA_Unique[4], &kAspiMaxTransfer, 4);
  return aspi::SS_COMP;
}

uint8_t AspiEndpoint::GetDeviceType(aspi::SRB_GDEVBlock* srb) {
  if (srb->hdr.SRB_HaId != 0) return aspi::SS_INVALID_HA;
  const Target t = TargetOf(*recorder_);
  // A vanished unit answers like an empty address, and only LUN 0 exists.
  if (t.gone || srb->SRB_Target != t.target || srb->SRB_Lun != 0) {
    srb->SRB_DeviceType = aspi::DTYPE_UNKNOWN;
    return aspi::SS_NO_DEVICE;
  }
  srb->SRB_DeviceType = uint8_t(t.peripheralType);
  return aspi::SS_COMP;
}

uint8_t AspiEndpoint::GetDiskInfo(aspi::SRB_GetDiskInfo* srb) {
  if (srb->hdr.SRB_HaId != 0) return aspi::SS_INVALID_HA;
  const Target t = TargetOf(*recorder_);
  if (t.gone || srb->SRB_Target != t.target || srb->SRB_Lun != 0) return aspi::SS_NO_DEVICE;
  if (t.letter.empty()) return aspi::SS_ERR;  // no drive letter known for the unit
  srb->SRB_DriveFlags = 0;
  // Drives count from A as 0, so D gives 3. The letter is expected in upper case.
  srb->SRB_Int13HDriveInfo = uint8_t(t.letter[0] - 'A');
  return aspi::SS_COMP;
}

// Translates a Reply into the ASPI status fields. Pass null for in and buffer when the Recorder
// has already written into the caller's memory.
void AspiEndpoint::Complete(aspi::SRB_ExecSCSICmd* srb, const Reply& r, const uint8_t* in, uint8_t* buffer) {
  uint8_t status = aspi::SS_COMP;
  srb->SRB_HaStat = 0;
  srb->SRB_TargStat = 0;
  if (r.delivery == Delivery::UnitGone) {
    status = aspi::SS_ERR;
    srb->SRB_HaStat = kHaStatSelectionTimeout;
  } else if (r.delivery == Delivery::DataLengthMismatch) {
    status = aspi::SS_ERR;
    srb->SRB_HaStat = kHaStatDataOverrun;
  } else if (r.status != ScsiStatus::Good) {
    status = aspi::SS_ERR;
    srb->SRB_TargStat = uint8_t(r.status);
    if (r.status == ScsiStatus::CheckCondition) {
      uint8_t sense[kSenseLength];
      BuildSense(r, sense);
      // Limited by both the length the caller asked for and the size of the area in the record. If
      // that is more than the sense data built, the rest stays zero.
      const size_t want = std::min<size_t>(srb->SRB_SenseLen, aspi::kSenseAreaLen);
      std::memset(srb->SenseArea, 0, want);
      std::memcpy(srb->SenseArea, sense, std::min(want, kSenseLength));
    }
  }
  // Does not depend on the status: bytes the drive delivered before an error reach the caller too.
  if (in && buffer && r.dataInLen) std::memcpy(buffer, in, r.dataInLen);
  // The caller polls the status byte: everything above must be visible
  // before the status leaves pending.
  __atomic_store_n(&srb->hdr.SRB_Status, status, __ATOMIC_RELEASE);
}

// Validates the request and then takes one of three ways: run now when no event is wanted, run now
// for an unpaced READ(10) with nothing waiting, or queue it for the worker. The rejections above
// the first way happen before anything is executed, and they signal no event.
uint8_t AspiEndpoint::Execute(aspi::SRB_ExecSCSICmd* srb) {
  auto finish = [srb](uint8_t status) {
    srb->hdr.SRB_Status = status;
    return status;
  };
  if (srb->hdr.SRB_HaId != 0) return finish(aspi::SS_INVALID_HA);
  const Target t = TargetOf(*recorder_);
  // A vanished unit is let through here; Complete reports it as a selection timeout if the
  // Recorder answers UnitGone.
  if (srb->SRB_Target != t.target || srb->SRB_Lun != 0) return finish(aspi::SS_NO_DEVICE);
  const uint8_t cdbLen = srb->SRB_CDBLen;
  if (cdbLen != 6 && cdbLen != 10 && cdbLen != 12 && cdbLen != 16) return finish(aspi::SS_INVALID_SRB);
  if (srb->SRB_BufLen > kAspiMaxTransfer) return finish(aspi::SS_BUFFER_TO_BIG);
  uint8_t* buffer = static_cast<uint8_t*>(hooks_.unpackPointer(srb->SRB_BufPointer));
  // A null buffer is accepted only with a zero length, as for commands that move no data.
  if (srb->SRB_BufLen && !buffer) return finish(aspi::SS_INVALID_SRB);
  const uint8_t flags = srb->hdr.SRB_Flags;
  bool out = (flags & aspi::SRB_DIR_OUT) != 0;
  bool in = (flags & aspi::SRB_DIR_IN) != 0;
  if (!out && !in && srb->SRB_BufLen) (SendsData(srb->CDBByte[0]) ? out : in) = true;

  if ((flags & aspi::SRB_EVENT_NOTIFY) == 0) {
    // No event to wait on: finish before returning.
    Command c;
    c.cdb = srb->CDBByte;
    c.cdbLen = cdbLen;
    if (out) { c.dataOut = buffer; c.dataOutLen = srb->SRB_BufLen; }
    if (in) { c.dataIn = buffer; c.dataInCap = srb->SRB_BufLen; }
    const Reply r = recorder_->Execute(c);
    if (r.delivery == Delivery::NeverCompletes) {
      std::lock_guard<std::mutex> guard(mu_);
      // The request stays pending, as with a drive that never answers, and is remembered so that a
      // later Abort can find it.
      hung_.insert(srb);
      return finish(aspi::SS_PENDING);
    }
    Complete(srb, r, nullptr, nullptr);
    return srb->hdr.SRB_Status;
  }

  // An unpaced READ(10) is answered at once, straight into the caller's
  // buffer, when no earlier request waits: the drive has the data ready,
  // and a handoff to the worker would cost more than the copy. The event
  // is signalled all the same. The request is never in flight for Abort:
  // it ends before Send returns.
  if (t.instantReads && in && srb->CDBByte[0] == op::kRead10) {
    std::unique_lock<std::mutex> lock(mu_);
    if (queue_.empty() && !inFlight_) {
      // Released before executing, so other senders and Abort do not have to wait for the command.
      lock.unlock();
      Command c;
      c.cdb = srb->CDBByte;
      c.cdbLen = cdbLen;
      c.dataIn = buffer;
      c.dataInCap = srb->SRB_BufLen;
      // Read before Complete, because once the status leaves pending another thread of the caller
      // may reuse the record.
      const uint32_t event = srb->SRB_PostProc;
      const Reply r = recorder_->Execute(c);
      if (r.delivery == Delivery::NeverCompletes) {
        lock.lock();
        hung_.insert(srb);
        return finish(aspi::SS_PENDING);
      }
      Complete(srb, r, nullptr, nullptr);
      const uint8_t status = srb->hdr.SRB_Status;
      hooks_.signal(event);
      return status;
    }
  }

  auto job = std::make_shared<Job>();
  job->srb = srb;
  // The command and outgoing data are copied, so the caller may change its buffer once Send has
  // returned. Incoming data is collected in the job, which lets an aborted request end without
  // touching the caller's memory.
  job->cdb.assign(srb->CDBByte, srb->CDBByte + cdbLen);
  if (out) job->out.assign(buffer, buffer + srb->SRB_BufLen);
  if (in) job->in.resize(srb->SRB_BufLen);
  // Must come before the job is queued; afterwards it could overwrite the final status stored by
  // the worker.
  srb->hdr.SRB_Status = aspi::SS_PENDING;
  const bool bulk = srb->CDBByte[0] == op::kWrite10;
  // job is moved into the queue below, so a second reference is kept to watch the write finish.
  std::shared_ptr<Job> watched = bulk ? job : nullptr;
  bool start = false;
  {
    std::lock_guard<std::mutex> guard(mu_);
    queue_.push_back(std::move(job));
    // Lets the worker notice a new request while it spins without the lock.
    queued_.fetch_add(1, std::memory_order_release);
    if (!workerRunning_) {
      // Set under the lock by the sender, not by the new thread, so two senders cannot both start
      // a worker.
      workerRunning_ = true;
      start = true;
    }
    cv_.notify_all();
  }
  // Called after mu_ is released, since WorkerBody begins by taking it.
  if (start) hooks_.startWorker([this] { WorkerBody(); });
  if (watched) {
    // A WRITE(10) gets up to 2 ms to finish, so a quick one returns its final status without the
    // caller having to wait on the event. Slower writes return SS_PENDING and finish as usual.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    // Reading the clock is dear compared with the flag, so it happens on every 256th round: 0,
    // 256, 512 and so on.
    for (unsigned spins = 0; !watched->finished.load(std::memory_order_acquire); ++spins)
      if ((spins & 255) == 0 && std::chrono::steady_clock::now() >= until) break;
    if (watched->finished.load(std::memory_order_acquire)) return srb->hdr.SRB_Status;
  }
  return aspi::SS_PENDING;
}

uint8_t AspiEndpoint::Abort(aspi::SRB_Abort* srb) {
  void* target = hooks_.unpackPointer(srb->SRB_ToAbort);
  std::lock_guard<std::mutex> guard(mu_);
  // A request is in one place at a time: hung, in flight or still queued. The lock keeps it from
  // moving between them during the search.
  if (hung_.erase(target)) return aspi::SS_COMP;
  if (inFlight_ == target) {
    // A running command cannot be stopped. The mark makes the worker drop the reply, though the
    // drive has still carried the command out.
    aborted_.insert(target);
    return aspi::SS_COMP;
  }
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if ((*it)->srb == target) {
      queue_.erase(it);
      return aspi::SS_COMP;
    }
  }
  return aspi::SS_ABORT_FAIL;  // already complete, or never ours
}

// Takes one job at a time in the order of arrival, so commands in the queue never overlap. The
// lock is held except while spinning, executing and signalling.
void AspiEndpoint::WorkerBody() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      // A writer sends its next request right after the last one ends:
      // look for it a little before going to sleep, which costs a wake-up.
      const uint64_t seen = queued_.load(std::memory_order_acquire);
      // The counter was read under the lock with the queue empty, so a request added from here on
      // changes it and ends the spin.
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
      for (unsigned spins = 0; queued_.load(std::memory_order_acquire) == seen; ++spins)
        if ((spins & 255) == 0 && std::chrono::steady_clock::now() >= until) break;
      lock.lock();
    }
    // Idle for a while: leave, a new request starts another worker.
    cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_ || !queue_.empty(); });
    // Tests the queue and not stopping_, so waiting jobs are finished before the thread ends.
    // Clearing workerRunning_ under the same lock that guards the queue leaves no gap: a new
    // request is either seen here or finds no worker and starts one.
    if (queue_.empty()) {
      workerRunning_ = false;
      cv_.notify_all();
      return;
    }
    std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    // Set in the same locked step that takes the job off the queue, so Abort can find it at every
    // moment.
    inFlight_ = job->srb;
    lock.unlock();

    Command c;
    c.cdb = job->cdb.data();
    c.cdbLen = job->cdb.size();
    c.dataOut = job->out.empty() ? nullptr : job->out.data();
    c.dataOutLen = uint32_t(job->out.size());
    c.dataIn = job->in.empty() ? nullptr : job->in.data();
    c.dataInCap = uint32_t(job->in.size());
    const Reply r = recorder_->Execute(c);

    lock.lock();
    inFlight_ = nullptr;
    // Erasing the mark matters as well as testing it: the caller may send the same record again,
    // and a leftover mark would discard that reply. The record is not touched on this path.
    if (aborted_.erase(job->srb)) continue;
    if (r.delivery == Delivery::NeverCompletes) {
      hung_.insert(job->srb);
      continue;
    }
    aspi::SRB_ExecSCSICmd* srb = job->srb;
    // The event and the buffer pointer are fetched before Complete, because the caller may reuse
    // or free the record as soon as it sees the final status.
    const uint32_t event = srb->SRB_PostProc;
    uint8_t* buffer = static_cast<uint8_t*>(hooks_.unpackPointer(srb->SRB_BufPointer));
    Complete(srb, r, job->in.empty() ? nullptr : job->in.data(), buffer);
    lock.unlock();
    // Signalled without the lock, so a caller that wakes up can send its next request at once.
    hooks_.signal(event);
    // Set after the signal, so a write that Execute sees as finished has its event signalled too.
    // Aborted and hung jobs never get here, and the short wait in Execute then runs into its time
    // limit.
    job->finished.store(true, std::memory_order_release);
    lock.lock();
  }
}

}  // namespace vrec

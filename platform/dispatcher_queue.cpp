// The worker-call queue and the timer bookkeeping both systems' dispatchers
// serve the main thread with.
#include "platform/dispatcher_queue.h"

#include "platform/dispatcher_internal.h"

namespace platform {
namespace dispatch {

void RunCall(QueuedCall& call) {
  try {
    (*call.fn)();
  } catch (...) {
    call.error = std::current_exception();
  }
}

bool ServeCalls() {
  DispatcherState& d = State();
  std::deque<QueuedCall*> batch;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    // Taking the whole queue in one swap keeps the lock short. A call queued while this batch runs
    // goes into the emptied queue and waits for the next round.
    batch.swap(d.calls);
  }
  for (QueuedCall* call : batch) {
    RunCall(*call);
    // Comes last for each call: the worker may go on at once and its stack entry vanish, so the
    // error must be stored before and the pointer left alone afterwards.
    ReleaseServedCall(*call);
  }
  return !batch.empty();
}

void RunClaimedTick(TimerSettings& timer) {
  try {
    timer.onTick();
  } catch (...) {
    // a failing tick must not take the message loop down, nor cross a
    // window procedure
  }
  DispatcherState& d = State();
  // Locked only after the handler has returned, because a handler may itself call SetInterval or
  // SetEnabled, which take this same non-recursive mutex.
  std::lock_guard<std::mutex> guard(d.lock);
  timer.inTick = false;
}

}  // namespace dispatch

bool ServeQueuedCallsOnMainThread() { return OnMainThread() && dispatch::ServeCalls(); }

void PeriodicTimer::SetInterval(unsigned intervalMs) {
  std::lock_guard<std::mutex> guard(dispatch::State().lock);
  dispatch::TimerSettings& settings = dispatch::SettingsOf(*impl_);
  // Setting the value it already has leaves a running count undisturbed.
  if (settings.interval == intervalMs) return;
  settings.interval = intervalMs;
  dispatch::SettingsChangedLocked(*impl_);
}

unsigned PeriodicTimer::Interval() const {
  std::lock_guard<std::mutex> guard(dispatch::State().lock);
  return dispatch::SettingsOf(*impl_).interval;
}

void PeriodicTimer::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> guard(dispatch::State().lock);
  dispatch::TimerSettings& settings = dispatch::SettingsOf(*impl_);
  if (settings.enabled == enabled) return;
  settings.enabled = enabled;
  dispatch::SettingsChangedLocked(*impl_);
}

bool PeriodicTimer::Enabled() const {
  std::lock_guard<std::mutex> guard(dispatch::State().lock);
  return dispatch::SettingsOf(*impl_).enabled;
}

}  // namespace platform

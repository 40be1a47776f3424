// The main thread's "message queue" without a window system: queued calls
// from workers and the timers, served by ProcessPendingMessages on the bound
// thread. One lock (Dispatcher::lock) guards the binding, the call queue and
// every timer's fields; handlers always run outside it.
#include "platform/dispatcher.h"
#include "platform/dispatcher_internal.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace platform {

namespace {

// Shared by the timer object and a tick in progress, so a timer destroyed
// from its own tick stays valid until the tick returns.
struct TimerState {
  std::function<void()> onTick;
  unsigned interval = 1000;
  bool enabled = true;
  bool alive = true;
  bool inTick = false;
  uint64_t due = 0;
};

struct Call {
  const std::function<void()>* fn;
  bool done = false;
  std::exception_ptr error;
};

struct Dispatcher {
  std::mutex lock;
  std::condition_variable queued;  // a call was queued
  std::condition_variable served;  // a call was run
  bool bound = false;
  std::thread::id mainThread;
  std::deque<Call*> calls;
  std::vector<std::shared_ptr<TimerState>> timers;
};

Dispatcher& D() {
  static Dispatcher* dispatcher = new Dispatcher;  // used by threads until exit
  return *dispatcher;
}

void RunCall(Call& call) {
  try {
    (*call.fn)();
  } catch (...) {
    call.error = std::current_exception();
  }
}

bool ServeCalls() {
  Dispatcher& d = D();
  std::deque<Call*> batch;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    batch.swap(d.calls);
  }
  // Each caller is released as soon as its own call has run.
  for (Call* call : batch) {
    RunCall(*call);
    {
      std::lock_guard<std::mutex> guard(d.lock);
      call->done = true;
    }
    d.served.notify_all();
  }
  return !batch.empty();
}

void ServeTimers() {
  Dispatcher& d = D();
  std::vector<std::shared_ptr<TimerState>> snapshot;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    snapshot = d.timers;
  }
  for (const auto& timer : snapshot) {
    {
      std::lock_guard<std::mutex> guard(d.lock);
      const uint64_t now = TickCountMs();
      if (!timer->alive || !timer->enabled || timer->interval == 0 || !timer->onTick || timer->inTick ||
          now < timer->due)
        continue;
      timer->inTick = true;
      timer->due = now + timer->interval;
    }
    try {
      timer->onTick();
    } catch (...) {
      // a failing tick must not take the message loop down
    }
    std::lock_guard<std::mutex> guard(d.lock);
    timer->inTick = false;
  }
}

void Restart(TimerState& timer) { timer.due = TickCountMs() + timer.interval; }

}  // namespace

void BindMainThread() {
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  d.bound = true;
  d.mainThread = std::this_thread::get_id();
}

bool OnMainThread() {
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  return d.bound && d.mainThread == std::this_thread::get_id();
}

void UnbindMainThread() {
  {
    Dispatcher& d = D();
    std::lock_guard<std::mutex> guard(d.lock);
    d.bound = false;
  }
  ServeCalls();
}

void RunOnMainThread(const std::function<void()>& fn) {
  Dispatcher& d = D();
  Call call{&fn, false, nullptr};
  {
    std::unique_lock<std::mutex> lock(d.lock);
    if (d.bound && d.mainThread != std::this_thread::get_id()) {
      d.calls.push_back(&call);
      d.queued.notify_all();
      d.served.wait(lock, [&] { return call.done; });
    } else {
      lock.unlock();
      RunCall(call);
    }
  }
  if (call.error) std::rethrow_exception(call.error);
}

bool ServeQueuedCallsOnMainThread() { return OnMainThread() && ServeCalls(); }

void ProcessPendingMessages() {
  if (!OnMainThread()) return;
  ServeCalls();
  ServeTimers();
}

bool PumpMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  const uint64_t start = TickCountMs();
  Dispatcher& d = D();
  while (true) {
    ProcessPendingMessages();
    if (done()) return true;
    const uint64_t elapsed = TickCountMs() - start;
    if (elapsed >= timeoutMs) return false;
    const uint64_t nap = std::min<uint64_t>(5, timeoutMs - elapsed);
    std::unique_lock<std::mutex> lock(d.lock);
    d.queued.wait_for(lock, std::chrono::milliseconds(nap), [&] { return !d.calls.empty(); });
  }
}

struct PeriodicTimer::Impl {
  std::shared_ptr<TimerState> state;
};

PeriodicTimer::PeriodicTimer(std::function<void()> onTick, unsigned intervalMs) : impl_(new Impl) {
  if (!OnMainThread()) {
    Dispatcher& d = D();
    std::lock_guard<std::mutex> guard(d.lock);
    if (!d.bound) {
      d.bound = true;
      d.mainThread = std::this_thread::get_id();
    }
  }
  impl_->state = std::make_shared<TimerState>();
  impl_->state->onTick = std::move(onTick);
  impl_->state->interval = intervalMs;
  Restart(*impl_->state);
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  d.timers.push_back(impl_->state);
}

PeriodicTimer::~PeriodicTimer() {
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  impl_->state->alive = false;
  for (auto it = d.timers.begin(); it != d.timers.end(); ++it) {
    if (*it == impl_->state) {
      d.timers.erase(it);
      break;
    }
  }
}

void PeriodicTimer::SetInterval(unsigned intervalMs) {
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  if (impl_->state->interval == intervalMs) return;
  impl_->state->interval = intervalMs;
  Restart(*impl_->state);
}

unsigned PeriodicTimer::Interval() const {
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  return impl_->state->interval;
}

void PeriodicTimer::SetEnabled(bool enabled) {
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  if (impl_->state->enabled == enabled) return;
  impl_->state->enabled = enabled;
  if (enabled) Restart(*impl_->state);
}

bool PeriodicTimer::Enabled() const {
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  return impl_->state->enabled;
}

}  // namespace platform

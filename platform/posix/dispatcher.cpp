// The main thread's "message queue" without a window system: queued calls
// from workers and the timers, served by ProcessPendingMessages on the bound
// thread. One lock (DispatcherState::lock) guards the binding, the call
// queue and every timer's fields; handlers always run outside it.
#include "platform/dispatcher.h"
#include "platform/dispatcher_queue.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace platform {

namespace {

using dispatch::QueuedCall;

// Shared by the timer object and a tick in progress, so a timer destroyed
// from its own tick stays valid until the tick returns.
struct TimerState : dispatch::TimerSettings {
  bool alive = true;
  uint64_t due = 0;
};

// Lives on the stack of the thread waiting in RunOnMainThread. The lock guards done, which ends
// that wait.
struct Call : QueuedCall {
  bool done = false;
};

struct Dispatcher : dispatch::DispatcherState {
  std::condition_variable queued;  // a call was queued
  std::condition_variable served;  // a call was run
  bool bound = false;
  std::thread::id mainThread;
  std::vector<std::shared_ptr<TimerState>> timers;
};

Dispatcher& D() {
  static Dispatcher* dispatcher = new Dispatcher;  // used by threads until exit
  return *dispatcher;
}

// Works on a copy of the list, since a handler may create or destroy timers while the loop runs.
// Each timer is checked and claimed under the lock, then ticks without it.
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
      // inTick keeps a handler that pumps messages from entering its own timer again. alive
      // catches a timer destroyed after the copy was taken.
      if (!timer->alive || !timer->enabled || timer->interval == 0 || !timer->onTick || timer->inTick ||
          now < timer->due)
        continue;
      timer->inTick = true;
      // Counted from now, so missed ticks are not made up: with interval 100, a tick due at 1000
      // but served at 1350 runs once and is next due at 1450.
      timer->due = now + timer->interval;
    }
    dispatch::RunClaimedTick(*timer);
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
  // Calls queued before the binding was dropped are served here, or their threads would wait
  // forever. Later calls find bound false and run on their own thread.
  dispatch::ServeCalls();
}

// Runs fn at once on the main thread or when no thread is bound; otherwise queues it and blocks
// until it was served. A worker must not hold a lock that the main thread needs to reach its next
// pump.
void RunOnMainThread(const std::function<void()>& fn) {
  Dispatcher& d = D();
  Call call;
  call.fn = &fn;
  {
    std::unique_lock<std::mutex> lock(d.lock);
    if (d.bound && d.mainThread != std::this_thread::get_id()) {
      // The queue holds a bare pointer to this stack object, so the function may not leave before
      // done is set.
      d.calls.push_back(&call);
      d.queued.notify_all();
      d.served.wait(lock, [&] { return call.done; });
    } else {
      // Unlocked first, because fn may itself call into the dispatcher and the mutex is not
      // recursive.
      lock.unlock();
      dispatch::RunCall(call);
    }
  }
  if (call.error) std::rethrow_exception(call.error);
}

void ProcessPendingMessages() {
  if (!OnMainThread()) return;
  dispatch::ServeCalls();
  ServeTimers();
}

// Serves messages before each test of done, so even a timeout of 0 gives one round and one test.
bool PumpMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  const uint64_t start = TickCountMs();
  Dispatcher& d = D();
  while (true) {
    ProcessPendingMessages();
    if (done()) return true;
    const uint64_t elapsed = TickCountMs() - start;
    if (elapsed >= timeoutMs) return false;
    // A timer falling due does not wake the queued condition, so the sleep is kept to 5 ms; a
    // queued call ends it sooner.
    const uint64_t nap = std::min<uint64_t>(5, timeoutMs - elapsed);
    std::unique_lock<std::mutex> lock(d.lock);
    d.queued.wait_for(lock, std::chrono::milliseconds(nap), [&] { return !d.calls.empty(); });
  }
}

struct PeriodicTimer::Impl {
  std::shared_ptr<TimerState> state;
};

PeriodicTimer::PeriodicTimer(std::function<void()> onTick, unsigned intervalMs) : impl_(new Impl) {
  // With no thread bound yet, the thread creating the timer becomes the main thread. The binding
  // is tested again under the lock, as another thread may have bound itself in between.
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
  // Added last, when the fields are filled in: from here on the main thread can see the timer.
  d.timers.push_back(impl_->state);
}

PeriodicTimer::~PeriodicTimer() {
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  // A ServeTimers round in progress may still hold this state in its copy; the flag stops a tick
  // not yet claimed.
  impl_->state->alive = false;
  for (auto it = d.timers.begin(); it != d.timers.end(); ++it) {
    if (*it == impl_->state) {
      d.timers.erase(it);
      break;
    }
  }
}

namespace dispatch {

DispatcherState& State() { return D(); }

void ReleaseServedCall(QueuedCall& call) {
  Dispatcher& d = D();
  {
    std::lock_guard<std::mutex> guard(d.lock);
    // Once done is set and the lock released, the waiting thread may return and its Call is gone,
    // so call is not touched after this block.
    static_cast<Call&>(call).done = true;
  }
  // All waiting workers share this condition, so each is woken to look at its own done.
  d.served.notify_all();
}

TimerSettings& SettingsOf(PeriodicTimer::Impl& impl) { return *impl.state; }

// The caller holds the lock already; taking it here would deadlock. An enabled timer starts a full
// interval anew.
void SettingsChangedLocked(PeriodicTimer::Impl& impl) {
  if (impl.state->enabled) Restart(*impl.state);
}

}  // namespace dispatch

}  // namespace platform

#pragma once
// What the main-thread dispatchers of both systems share (internal to
// platform/): the queue of worker calls and the bookkeeping of a timer's
// handler and settings. Each system's dispatcher derives its state from
// DispatcherState and keeps there how it wakes the main thread and when its
// timers are due.
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "platform/dispatcher.h"

namespace platform {
namespace dispatch {

// A worker's call waiting for the main thread. It lives on the worker's
// stack until the dispatcher has released it.
struct QueuedCall {
  const std::function<void()>* fn;
  std::exception_ptr error;  // what fn threw, raised again in the worker
};

// One lock guards the binding, the call queue and every timer's fields;
// calls and handlers always run outside it.
struct DispatcherState {
  std::mutex lock;
  std::deque<QueuedCall*> calls;
};

// The one dispatcher, defined by each system's side; threads use it until
// the process exits.
DispatcherState& State();

// Runs the call on this thread, keeping what it throws for the worker.
void RunCall(QueuedCall& call);

// Takes out every queued call and runs each outside the lock, releasing it
// as soon as it has run, so each waiting worker goes on at once. Answers
// whether there were any.
bool ServeCalls();
// Each system's side: tells the worker waiting for the call that it ran.
void ReleaseServedCall(QueuedCall& call);

// A timer's handler and settings, guarded by the dispatcher's lock.
struct TimerSettings {
  std::function<void()> onTick;
  unsigned interval = 1000;
  bool enabled = true;
  bool inTick = false;  // a tick runs; another one waits until it returns
};

// Runs a tick the caller has claimed under the lock by setting inTick: the
// handler runs outside the lock, what it throws ends here (it must not take
// the message loop down), then the claim is given back.
void RunClaimedTick(TimerSettings& timer);

// Each system's side: a timer's settings, and what follows a change of
// them, called with the lock held (the count restarts while enabled).
TimerSettings& SettingsOf(PeriodicTimer::Impl& impl);
void SettingsChangedLocked(PeriodicTimer::Impl& impl);

}  // namespace dispatch
}  // namespace platform

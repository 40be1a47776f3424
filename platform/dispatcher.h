#pragma once
// The main-thread dispatcher. The main thread is the thread that owns the
// module (the host's thread that loaded it and makes the script calls).
// Timers fire on that thread, and calls from worker threads wait there,
// only while the main thread processes its messages: in its message loop,
// or where code calls ProcessPendingMessages itself.
#include <functional>
#include <memory>

namespace platform {

// Makes the calling thread the main thread. The module calls it when the
// first object is created; tests call it in their set-up.
void BindMainThread();
bool OnMainThread();
// Ends the binding on the main thread (before the module is unloaded):
// queued calls run at once, the hidden window (Windows) goes away, timers
// stay silent until BindMainThread is called again. While no thread is
// bound, RunOnMainThread runs fn at once on the calling thread.
void UnbindMainThread();

// From a worker thread: queues fn for the main thread and waits until it
// has run there (the class library's synchronised call). On the main thread
// it runs fn at once. An exception fn throws is raised again in the caller.
void RunOnMainThread(const std::function<void()>& fn);

// Serves every queued call and every due timer, then returns
// (the class library's "process pending messages").
void ProcessPendingMessages();

// Serves messages until done() answers true or timeoutMs passes; true when
// done. Sleeps briefly between rounds. For hosts, tests and waits that must
// keep the main thread responsive.
bool PumpMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs);

// A periodic window timer of the main thread. Created and used on the main
// thread (creating one binds the creating thread when none is bound yet).
// Like the class library's timer it ticks only while it is enabled, has an
// interval above 0 and a handler; changing the interval or switching it on
// restarts the count. A tick never nests inside itself, and a timer that is
// disabled or destroyed (also from its own tick) never ticks again.
class PeriodicTimer {
 public:
  explicit PeriodicTimer(std::function<void()> onTick, unsigned intervalMs = 1000);
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  void SetInterval(unsigned intervalMs);
  unsigned Interval() const;
  void SetEnabled(bool enabled);
  bool Enabled() const;

  struct Impl;
 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

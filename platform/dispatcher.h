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

// From a worker thread: queues fn for the main thread and waits until it
// has run there (the class library's synchronised call). On the main thread
// it runs fn at once.
void RunOnMainThread(const std::function<void()>& fn);

// Serves every queued call and every due timer, then returns
// (the class library's "process pending messages").
void ProcessPendingMessages();

// Serves messages until done() answers true or timeoutMs passes; true when
// done. Sleeps briefly between rounds. For hosts, tests and waits that must
// keep the main thread responsive.
bool PumpMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs);

// A periodic window timer of the main thread. Created and used on the main thread.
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

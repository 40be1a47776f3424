#pragma once
// Threads, the re-entrant critical section, events and sleeping.
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

enum class ThreadPriority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

// A worker thread. A joinable one is joined by Join or the destructor;
// StartDetached makes a self-freeing one that owns its own resources. The
// main thread serves the calls workers queue for it (RunOnMainThread)
// while it joins, so a worker waiting for the main thread cannot hang it.
class Thread {
 public:
  Thread(std::function<void()> body, ThreadPriority priority = ThreadPriority::Normal);
  ~Thread();  // joins
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  void Join();
  bool Finished() const;
  // The thread runs on without this object: neither Join nor the
  // destructor waits for it any more (a thread stuck in a system call that
  // may never return is left to the system).
  void Abandon();
  static void StartDetached(std::function<void()> body, ThreadPriority priority = ThreadPriority::Normal);
  static void SetCurrentPriority(ThreadPriority priority);
  // The priority last set for the calling thread (Normal when never set).
  static ThreadPriority CurrentPriority();

  struct Impl;
 private:
  std::shared_ptr<Impl> impl_;
};

// Re-entrant: the owning thread may enter again.
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  void Leave();
  bool TryEnter();

  struct Impl;
 private:
  std::unique_ptr<Impl> impl_;
};

class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~CriticalSectionLock() { cs_.Leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
 private:
  CriticalSection& cs_;
};

constexpr unsigned kWaitForever = 0xFFFFFFFFu;

class Event {
 public:
  Event(bool manualReset, bool initiallySet);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void Set();
  void Reset();
  bool Wait(unsigned timeoutMs);  // true when signalled
  // The value a driver record carries to name this event (SRB_PostProc):
  // the Win32 HANDLE on Windows, a table slot elsewhere.
  uint32_t PostHandle() const;

  struct Impl;
 private:
  std::unique_ptr<Impl> impl_;
};

// Signals the event a driver record names (what a transport does on completion).
void SignalPostHandle(uint32_t postHandle);

void SleepMs(unsigned ms);

}  // namespace platform

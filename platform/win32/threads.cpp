// Native threads (started suspended, given their priority, then resumed, as
// the class library's thread class does), CRITICAL_SECTION and kernel events.
#include "platform/threads.h"

#include <windows.h>

#include <atomic>

#include "platform/dispatcher.h"
#include "platform/dispatcher_internal.h"

namespace platform {
namespace {

int NativePriority(ThreadPriority p) {
  switch (p) {
    case ThreadPriority::Idle: return THREAD_PRIORITY_IDLE;
    case ThreadPriority::Lowest: return THREAD_PRIORITY_LOWEST;
    case ThreadPriority::Lower: return THREAD_PRIORITY_BELOW_NORMAL;
    case ThreadPriority::Normal: return THREAD_PRIORITY_NORMAL;
    case ThreadPriority::Higher: return THREAD_PRIORITY_ABOVE_NORMAL;
    case ThreadPriority::Highest: return THREAD_PRIORITY_HIGHEST;
    case ThreadPriority::TimeCritical: return THREAD_PRIORITY_TIME_CRITICAL;
  }
  return THREAD_PRIORITY_NORMAL;
}

}  // namespace

// Shared by the Thread object and the running thread; the handle closes when the last of them lets
// go.
struct Thread::Impl {
  std::function<void()> body;
  std::atomic<bool> finished{false};
  HANDLE handle = nullptr;
  DWORD id = 0;
  ~Impl() {
    if (handle) CloseHandle(handle);
  }
};

namespace {

// The thread's own reference keeps its state alive until the body returns.
DWORD WINAPI ThreadMain(void* parameter) {
  // Start allocated this reference on the heap, and this function must delete it.
  auto* self = static_cast<std::shared_ptr<Thread::Impl>*>(parameter);
  try {
    (*self)->body();
  } catch (...) {
    // a body's exception ends the thread, never the host
  }
  (*self)->finished = true;
  // This may be the last reference, which destroys the body and closes the thread's own handle.
  // Closing a handle does not stop the thread.
  delete self;
  return 0;
}

// Starts the thread; on failure the body never runs and the state is finished.
void Start(const std::shared_ptr<Thread::Impl>& impl, ThreadPriority priority) {
  auto* ref = new std::shared_ptr<Thread::Impl>(impl);
  // Suspended, so that the handle, the id and the priority are in place before the body runs. A
  // body that calls Join on its own object relies on the id.
  impl->handle = CreateThread(nullptr, 0, ThreadMain, ref, CREATE_SUSPENDED, &impl->id);
  // No thread took over the reference, so it is freed here. The null handle makes Join return at
  // once.
  if (!impl->handle) {
    delete ref;
    impl->finished = true;
    return;
  }
  SetThreadPriority(impl->handle, NativePriority(priority));
  ResumeThread(impl->handle);
}

}  // namespace

Thread::Thread(std::function<void()> body, ThreadPriority priority) : impl_(std::make_shared<Impl>()) {
  impl_->body = std::move(body);
  Start(impl_, priority);
}

// Destruction waits for the body to end, unless Abandon was called before.
Thread::~Thread() { Join(); }

void Thread::Join() {
  // A thread waiting for its own end would never return. The handle stays open after a join, so
  // joining again is harmless.
  if (!impl_->handle || impl_->id == GetCurrentThreadId()) return;
  // The main thread waits in steps of 1 ms and serves queued calls in between; with a plain wait,
  // a body that itself waits for such a call would block both threads for good.
  if (!OnMainThread()) {
    WaitForSingleObject(impl_->handle, INFINITE);
    return;
  }
  while (WaitForSingleObject(impl_->handle, 1) == WAIT_TIMEOUT) ServeQueuedCallsOnMainThread();
}

// Turns true just before the native thread ends, or at once if it could not be started.
bool Thread::Finished() const { return impl_->finished; }

// The running thread keeps its own reference to the old state (and the
// handle closes with it); this object is left with a state to join nothing.
void Thread::Abandon() { impl_ = std::make_shared<Impl>(); }

void Thread::StartDetached(std::function<void()> body, ThreadPriority priority) {
  // The local reference goes when this returns; the thread's own keeps the state until the body is
  // done.
  auto impl = std::make_shared<Impl>();
  impl->body = std::move(body);
  Start(impl, priority);
}

void Thread::SetCurrentPriority(ThreadPriority priority) { SetThreadPriority(GetCurrentThread(), NativePriority(priority)); }

ThreadPriority Thread::CurrentPriority() {
  switch (GetThreadPriority(GetCurrentThread())) {
    case THREAD_PRIORITY_IDLE: return ThreadPriority::Idle;
    case THREAD_PRIORITY_LOWEST: return ThreadPriority::Lowest;
    case THREAD_PRIORITY_BELOW_NORMAL: return ThreadPriority::Lower;
    case THREAD_PRIORITY_ABOVE_NORMAL: return ThreadPriority::Higher;
    case THREAD_PRIORITY_HIGHEST: return ThreadPriority::Highest;
    case THREAD_PRIORITY_TIME_CRITICAL: return ThreadPriority::TimeCritical;
    // Also covers a failed query and priorities outside the named levels.
    default: return ThreadPriority::Normal;
  }
}

struct CriticalSection::Impl {
  CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : impl_(new Impl) { InitializeCriticalSection(&impl_->section); }
CriticalSection::~CriticalSection() { DeleteCriticalSection(&impl_->section); }
// The owning thread may enter again without blocking, but each entry needs its own Leave.
void CriticalSection::Enter() { EnterCriticalSection(&impl_->section); }
void CriticalSection::Leave() { LeaveCriticalSection(&impl_->section); }
bool CriticalSection::TryEnter() { return TryEnterCriticalSection(&impl_->section) != FALSE; }

struct Event::Impl {
  HANDLE handle = nullptr;
};

Event::Event(bool manualReset, bool initiallySet) : impl_(new Impl) {
  // Without manualReset, a successful Wait clears the event and lets one waiter through; with it,
  // the event stays set until Reset.
  impl_->handle = CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, nullptr);
}

Event::~Event() {
  if (impl_->handle) CloseHandle(impl_->handle);
}

void Event::Set() {
  if (impl_->handle) SetEvent(impl_->handle);
}

void Event::Reset() {
  if (impl_->handle) ResetEvent(impl_->handle);
}

// False on a timeout, and at once if the event could not be created.
bool Event::Wait(unsigned timeoutMs) {
  if (!impl_->handle) return false;
  return WaitForSingleObject(impl_->handle, timeoutMs == kWaitForever ? INFINITE : timeoutMs) == WAIT_OBJECT_0;
}

// Windows handles have only 32 significant bits, so the number can be turned back into the handle
// by SignalPostHandle. It is 0 if creation failed, which SignalPostHandle ignores, and it must not
// be used after the Event is gone.
uint32_t Event::PostHandle() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(impl_->handle)); }

void SignalPostHandle(uint32_t postHandle) {
  if (postHandle != 0) SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(postHandle)));
}

void SleepMs(unsigned ms) { Sleep(ms); }

}  // namespace platform

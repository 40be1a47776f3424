// std::thread based threads, a recursive mutex as the critical section and
// condition-variable events. Priorities are recorded per thread; the
// scheduler is not asked, since an unprivileged process cannot raise a
// thread back once it was lowered.
#include "platform/threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/dispatcher.h"
#include "platform/dispatcher_internal.h"
#include "platform/ptr32.h"

namespace platform {
namespace {

thread_local ThreadPriority currentPriority = ThreadPriority::Normal;

// A body's exception ends the thread, never the process.
void RunBody(const std::function<void()>& body, ThreadPriority priority) {
  currentPriority = priority;
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

struct Thread::Impl {
  std::function<void()> body;
  ThreadPriority priority;
  std::atomic<bool> finished{false};
  std::thread thread;
  // Only a thread that dropped its own last owner is still joinable here.
  ~Impl() {
    if (thread.joinable()) thread.detach();
  }
};

Thread::Thread(std::function<void()> body, ThreadPriority priority) : impl_(std::make_shared<Impl>()) {
  impl_->body = std::move(body);
  impl_->priority = priority;
  std::shared_ptr<Impl> impl = impl_;
  impl_->thread = std::thread([impl] {
    RunBody(impl->body, impl->priority);
    impl->finished = true;
  });
}

Thread::~Thread() { Join(); }

void Thread::Join() {
  if (!impl_->thread.joinable()) return;
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();  // the body destroys its own Thread: nothing to wait for
    return;
  }
  if (OnMainThread()) {
    while (!impl_->finished) {
      if (!ServeQueuedCallsOnMainThread()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  impl_->thread.join();
}

bool Thread::Finished() const { return impl_->finished; }

void Thread::Abandon() {
  if (impl_->thread.joinable()) impl_->thread.detach();
}

void Thread::StartDetached(std::function<void()> body, ThreadPriority priority) {
  std::thread([body = std::move(body), priority] { RunBody(body, priority); }).detach();
}

void Thread::SetCurrentPriority(ThreadPriority priority) { currentPriority = priority; }

ThreadPriority Thread::CurrentPriority() { return currentPriority; }

struct CriticalSection::Impl {
  std::recursive_mutex mutex;
};

CriticalSection::CriticalSection() : impl_(new Impl) {}
CriticalSection::~CriticalSection() = default;
void CriticalSection::Enter() { impl_->mutex.lock(); }
void CriticalSection::Leave() { impl_->mutex.unlock(); }
bool CriticalSection::TryEnter() { return impl_->mutex.try_lock(); }

struct Event::Impl {
  std::mutex mutex;
  std::condition_variable changed;
  bool manualReset;
  bool signalled;
};

namespace {

// Post handle -> live event. An event leaves the table in its destructor,
// so a transport signalling a stale handle finds nothing. The table lock is
// taken before an event's own lock, never after.
struct PostTable {
  std::mutex lock;
  std::unordered_map<uint32_t, Event::Impl*> events;
};

PostTable& Posts() {
  static PostTable* table = new PostTable;
  return *table;
}

void SetImpl(Event::Impl& e) {
  {
    std::lock_guard<std::mutex> guard(e.mutex);
    e.signalled = true;
  }
  if (e.manualReset) e.changed.notify_all(); else e.changed.notify_one();
}

}  // namespace

Event::Event(bool manualReset, bool initiallySet) : impl_(new Impl) {
  impl_->manualReset = manualReset;
  impl_->signalled = initiallySet;
  PostTable& t = Posts();
  std::lock_guard<std::mutex> guard(t.lock);
  t.events[PackPointer(impl_.get())] = impl_.get();
}

Event::~Event() {
  PostTable& t = Posts();
  std::lock_guard<std::mutex> guard(t.lock);
  t.events.erase(PackPointer(impl_.get()));
}

void Event::Set() { SetImpl(*impl_); }

void Event::Reset() {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->signalled = false;
}

bool Event::Wait(unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  const auto ready = [this] { return impl_->signalled; };
  if (timeoutMs == kWaitForever) {
    impl_->changed.wait(lock, ready);
  } else if (!impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  if (!impl_->manualReset) impl_->signalled = false;
  return true;
}

uint32_t Event::PostHandle() const { return PackPointer(impl_.get()); }

void SignalPostHandle(uint32_t postHandle) {
  PostTable& t = Posts();
  std::lock_guard<std::mutex> guard(t.lock);
  const auto found = t.events.find(postHandle);
  if (found != t.events.end()) SetImpl(*found->second);
}

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform

// The main thread's hidden message-only window. Worker calls are queued and
// announced with a posted message; timers are window timers of that window.
// Both are served by whatever loop dispatches the main thread's messages.
// One lock (DispatcherState::lock) guards the binding, the call queue and
// the timer table; handlers always run outside it.
#include "platform/dispatcher.h"
#include "platform/dispatcher_queue.h"

#include <windows.h>

#include <exception>
#include <map>
#include <mutex>
#include <string>

namespace platform {
namespace {

using dispatch::QueuedCall;

constexpr UINT kCallsQueued = WM_APP + 0x1C0;

struct TimerState : dispatch::TimerSettings {
  bool armed = false;
  UINT_PTR id = 0;
};

struct Call : QueuedCall {
  HANDLE done = nullptr;
};

struct Dispatcher : dispatch::DispatcherState {
  DWORD mainThread = 0;
  HWND window = nullptr;
  std::map<UINT_PTR, std::shared_ptr<TimerState>> timers;
  UINT_PTR nextTimerId = 1;  // never reused, so a stale WM_TIMER finds nothing
};

Dispatcher& D() {
  static Dispatcher* dispatcher = new Dispatcher;  // used by threads until exit
  return *dispatcher;
}

void FireTimer(UINT_PTR id) {
  Dispatcher& d = D();
  std::shared_ptr<TimerState> timer;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    const auto found = d.timers.find(id);
    if (found == d.timers.end()) return;
    timer = found->second;
    if (!timer->enabled || !timer->armed || timer->inTick) return;
    timer->inTick = true;
  }
  dispatch::RunClaimedTick(*timer);
}

HWND CurrentWindow() {
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  return d.window;
}

LRESULT CALLBACK DispatcherWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kCallsQueued && message != WM_TIMER) return DefWindowProcW(window, message, wParam, lParam);
  const HWND current = CurrentWindow();
  if (window != current) {
    // The window of a former main thread: its timers stop here and its
    // calls go to the main thread of now.
    if (message == WM_TIMER) KillTimer(window, wParam);
    else if (current) PostMessageW(current, kCallsQueued, 0, 0);
    return 0;
  }
  if (message == kCallsQueued) dispatch::ServeCalls();
  else FireTimer(wParam);
  return 0;
}

HINSTANCE CodeModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&DispatcherWindowProc), &module);
  return module;
}

// The class name carries the procedure's address: a module loaded again at
// another address never finds a class pointing into its unloaded predecessor.
std::wstring ClassName() {
  wchar_t name[64];
  wsprintfW(name, L"ArkburnDispatcher%p", reinterpret_cast<void*>(&DispatcherWindowProc));
  return name;
}

HWND CreateDispatcherWindow() {
  const std::wstring className = ClassName();
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DispatcherWindowProc;
  wc.hInstance = CodeModule();
  wc.lpszClassName = className.c_str();
  RegisterClassExW(&wc);  // fails harmlessly when already registered
  return CreateWindowExW(0, className.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

// Called with the lock held, on the main thread.
void ArmLocked(Dispatcher& d, TimerState& timer) {
  if (timer.armed && d.window) KillTimer(d.window, timer.id);
  timer.armed = false;
  if (timer.enabled && timer.interval > 0 && timer.onTick && d.window) {
    timer.armed = SetTimer(d.window, timer.id, timer.interval, nullptr) != 0;
  }
}

void BindLocked(Dispatcher& d) {
  const DWORD self = GetCurrentThreadId();
  if (d.mainThread == self && d.window) return;
  // A window belongs to the thread that made it: the former main thread's
  // window closes itself on its own thread, the new main thread gets its own.
  if (d.window && d.mainThread != self) PostMessageW(d.window, WM_CLOSE, 0, 0);
  d.mainThread = self;
  d.window = CreateDispatcherWindow();
  for (auto& entry : d.timers) {
    entry.second->armed = false;
    ArmLocked(d, *entry.second);
  }
}

}  // namespace

void BindMainThread() {
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  BindLocked(d);
}

bool OnMainThread() {
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  return d.mainThread != 0 && d.mainThread == GetCurrentThreadId();
}

void UnbindMainThread() {
  Dispatcher& d = D();
  {
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.mainThread != GetCurrentThreadId()) return;
    for (auto& entry : d.timers) {
      if (entry.second->armed && d.window) KillTimer(d.window, entry.second->id);
      entry.second->armed = false;
    }
    if (d.window) DestroyWindow(d.window);
    d.window = nullptr;
    d.mainThread = 0;
  }
  dispatch::ServeCalls();
}

void RunOnMainThread(const std::function<void()>& fn) {
  Dispatcher& d = D();
  Call call;
  call.fn = &fn;
  bool queued = false;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.window && d.mainThread != GetCurrentThreadId()) {
      call.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (call.done) {
        d.calls.push_back(&call);
        queued = true;
        PostMessageW(d.window, kCallsQueued, 0, 0);
      }
    }
  }
  if (queued) {
    WaitForSingleObject(call.done, INFINITE);
    CloseHandle(call.done);
  } else {
    dispatch::RunCall(call);
  }
  if (call.error) std::rethrow_exception(call.error);
}

void ProcessPendingMessages() {
  if (!OnMainThread()) return;
  dispatch::ServeCalls();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Leave it for the host's own loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool PumpMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  const DWORD start = GetTickCount();
  while (true) {
    ProcessPendingMessages();
    if (done()) return true;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return false;
    const DWORD nap = timeoutMs - elapsed < 10 ? timeoutMs - elapsed : 10;
    if (OnMainThread()) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, nap, QS_ALLINPUT);
    } else {
      Sleep(nap);
    }
  }
}

struct PeriodicTimer::Impl {
  std::shared_ptr<TimerState> state;
};

PeriodicTimer::PeriodicTimer(std::function<void()> onTick, unsigned intervalMs) : impl_(new Impl) {
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  if (d.mainThread == 0) BindLocked(d);
  impl_->state = std::make_shared<TimerState>();
  impl_->state->onTick = std::move(onTick);
  impl_->state->interval = intervalMs;
  impl_->state->id = d.nextTimerId++;
  d.timers[impl_->state->id] = impl_->state;
  ArmLocked(d, *impl_->state);
}

PeriodicTimer::~PeriodicTimer() {
  Dispatcher& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  TimerState& timer = *impl_->state;
  if (timer.armed && d.window) KillTimer(d.window, timer.id);
  timer.armed = false;
  timer.enabled = false;
  d.timers.erase(timer.id);
}

namespace dispatch {

DispatcherState& State() { return D(); }

void ReleaseServedCall(QueuedCall& call) { SetEvent(static_cast<Call&>(call).done); }

TimerSettings& SettingsOf(PeriodicTimer::Impl& impl) { return *impl.state; }

void SettingsChangedLocked(PeriodicTimer::Impl& impl) { ArmLocked(D(), *impl.state); }

}  // namespace dispatch

}  // namespace platform

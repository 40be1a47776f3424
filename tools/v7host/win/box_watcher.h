#pragma once
// Watches for modal message boxes of this process (dialog class "#32770"),
// records caption, text, icon and buttons, and presses the button the
// scenario queued (or the box's default button).
//
// Threads: the watcher runs on its own thread; the queue and the records
// are shared with the main thread under one mutex (mutex_).
#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/v7host/core/driver.h"

namespace v7host {

class BoxWatcher {
 public:
  BoxWatcher();
  ~BoxWatcher();
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;

  void QueueAnswer(const std::string& answer);
  std::vector<ShownBox> TakeShown();

 private:
  void Loop();
  void Handle(HWND box);
  static BOOL CALLBACK EnumProc(HWND hwnd, LPARAM self);

  std::mutex mutex_;  // guards answers_ and shown_
  std::deque<std::string> answers_;
  std::vector<ShownBox> shown_;
  std::set<HWND> handled_;  // watcher thread only
  std::vector<HWND> found_;  // watcher thread only
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace v7host

// The application object: common controls, the program's title and the
// message loop.
//
// The title lives on a window of its own that owns the main window: it is
// never given any size, so only the taskbar shows it (with the title as its
// text), while the main window's caption stays its own.
#pragma once

#include <windows.h>

#include <string>

namespace autorun {

class Application {
 public:
  explicit Application(HINSTANCE instance) : instance_(instance) {}
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Loads the common controls and creates the title window; false when the
  // system refuses either.
  bool Initialize();
  void SetTitle(const std::wstring& title);

  HINSTANCE Instance() const { return instance_; }
  HWND Handle() const { return handle_; }

  // Shows `mainForm` and serves messages until it is destroyed; returns the
  // exit code of the program.
  int Run(HWND mainForm);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  HINSTANCE instance_;
  HWND handle_ = nullptr;
  HWND mainForm_ = nullptr;
  bool comReady_ = false;
};

}  // namespace autorun

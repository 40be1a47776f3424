// The start window of the disc: open the disc, read the licence, open the
// user manual, close.
#pragma once

#include <windows.h>

#include <string>

#include "application.h"

namespace autorun {

class TMainWindow {
 public:
  explicit TMainWindow(Application& application) : application_(application) {}
  ~TMainWindow();
  TMainWindow(const TMainWindow&) = delete;
  TMainWindow& operator=(const TMainWindow&) = delete;

  // Builds the window with its controls and runs FormCreate; the window is
  // not shown yet. False when the system refuses to create it.
  bool Create();
  HWND Handle() const { return handle_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  void LoadResources();
  void CreateControls();
  void AddHint(HWND control, const wchar_t* text);
  void PrintBackground(HDC dc);
  void OnCommand(int id, int notification);

  void FormCreate();
  void bBrowseClick();
  void eBrowseClick();
  void bLicenseClick();
  void bAboutClick();
  void bTermClick();

  Application& application_;
  HWND handle_ = nullptr;

  HWND YusoftWallpaper1 = nullptr;
  HWND bBrowse = nullptr;
  HWND eBrowse = nullptr;
  HWND bLicense = nullptr;
  HWND YuSoftLabel2 = nullptr;
  HWND bAbout = nullptr;
  HWND YuSoftLabel3 = nullptr;
  HWND bTerm = nullptr;
  HWND StatusBar1 = nullptr;
  HWND lTitle = nullptr;   // never shown
  HWND iLogo = nullptr;    // never shown
  HWND hints_ = nullptr;   // the tooltip window of the buttons

  HFONT font_ = nullptr;
  HFONT boldFont_ = nullptr;
  HBITMAP wallpaperPicture_ = nullptr;
  HBITMAP browseGlyph_ = nullptr;
  HBITMAP licenseGlyph_ = nullptr;
  HBITMAP manualGlyph_ = nullptr;
  HBITMAP closeGlyph_ = nullptr;
};

}  // namespace autorun

// The program of the disc's start window.
#include <windows.h>

#include "application.h"
#include "main_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  autorun::Application application(instance);
  if (!application.Initialize()) return 1;
  application.SetTitle(L"Установка комплекса Arkadisk");
  // fMain keeps a reference to application, so it is declared after it and destroyed before it.
  autorun::TMainWindow fMain(application);
  if (!fMain.Create()) return 1;
  return application.Run(fMain.Handle());
}

// The program of the disc's start window.
#include <windows.h>

#include "application.h"
#include "uMain.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  autorun::Application application(instance);
  if (!application.Initialize()) return 1;
  application.SetTitle(L"Установка комплекса Arkadisk");
  autorun::TfMain fMain(application);
  if (!fMain.Create()) return 1;
  return application.Run(fMain.Handle());
}

// Checks the Win32 side of the platform layer against the real system
// calls. Prints one line per check and exits with the number of failures.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/library.h"
#include "platform/module.h"
#include "platform/passthrough.h"
#include "platform/regional.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "platform/text.h"
#include "platform/threads.h"

using namespace platform;

namespace {

// Neither counter is locked, so ok() is called on the main thread only; worker lambdas store their
// result and leave the check to the code that joins or waits for them.
int failures = 0;
int checks = 0;

void ok(bool condition, const std::string& what) {
  ++checks;
  if (!condition) ++failures;
  std::printf("%s - %s\n", condition ? "ok  " : "FAIL", what.c_str());
  // Flushed after each line, so that the checks already made stay visible if a later one hangs or
  // crashes.
  std::fflush(stdout);
}

void Text() {
  const std::string cyrillic = "ЗаПиСаТьДиСк Ёё";
  ok(Utf8FromWide(WideFromUtf8(cyrillic)) == cyrillic, "UTF-16 round trip");
  ok(AnsiCodePage() == GetACP(), "code page is the system's (" + std::to_string(AnsiCodePage()) + ")");
  // A character of the ANSI code page survives; one outside it becomes '?'.
  const std::string local = AnsiCodePage() == 1251 ? "Ж" : "\xC3\xA9";  // Ж or é
  ok(Utf8FromAnsi(AnsiFromUtf8(local)) == local, "ANSI round trip of a code-page character");
  // The literal is split before b because b is a hex digit and would be read as part of the \xAD
  // escape.
  ok(AnsiFromUtf8("a\xE4\xB8\xAD" "b") == "a?b", "unmappable character becomes ?");
  // U+FF3C has a best-fit mapping to 0x5C in Windows conversions; taking it would put a path
  // separator into a name that had none.
  ok(AnsiFromUtf8("\xEF\xBC\xBC") == "?", "fullwidth backslash is not best-fitted to a backslash");
  ok(SameTextNoCase("ЗаПиСаТьДиСк", "записатьдиск"), "Cyrillic compares without case");
  ok(SameTextNoCase("burndisc", "BURNDISC"), "Latin compares without case");
  ok(SameTextNoCase("ёж", "ЁЖ"), "Ё and ё are one letter");
  ok(!SameTextNoCase("Ёлка", "елка"), "Ё and е are different letters");
  ok(!SameTextNoCase("BurnDisc", "BurnDisk"), "different names differ");
  // The word sort of Windows string comparison gives hyphen and apostrophe almost no weight, so a
  // comparison built on it could take these names for equal.
  ok(!SameTextNoCase("Burn-Disc", "BurnDisc") && !SameTextNoCase("Burn'Disc", "BurnDisc"),
     "hyphen and apostrophe count");
  ok(!SameTextNoCase("BurnDisc ", "BurnDisc"), "a trailing blank counts");
  ok(!SameTextNoCase("a", "") && SameTextNoCase("", ""), "empty names");
  ok(UpperCase("Привет, world") == "ПРИВЕТ, WORLD", "upper case");
}

void Regional() {
  const RegionalSettings system = CurrentRegionalSettings();
  ok(!system.decimalSeparator.empty() && !system.timeSeparator.empty(), "locale separators read");
  // The override holds until ResetRegionalSettings, so the system's settings are read before it.
  // The three values are the decimal, thousands and time separators, as the checks below show.
  OverrideRegionalSettings({",", " ", "."});
  ok(FormatFloat("#,##0.00 MB", 1234.5) == "1 234,50 MB", "FormatFloat with Russian separators");
  // 5540 / 1385.0 is exactly 4, so the first part gives 4,0X and no rounding enters the check.
  ok(FormatFloat("0.0X ", 5540 / 1385.0) + FormatFloat("(#,##0 KB/s)", 5540) == "4,0X (5 540 KB/s)", "DVD speed text");
  const std::string stamp = TimeStamp();
  ok(stamp.size() == 8 && stamp[2] == '.' && stamp[5] == '.', "time stamp " + stamp);
  ResetRegionalSettings();
  ok(CurrentRegionalSettings().decimalSeparator == system.decimalSeparator, "override reset");
}

void Registry() {
  const std::string key = "Software\\ArkburnPlatformCheck";
  // Clears what an interrupted run may have left. The sub-key goes first, because
  // RegistryDeleteKey refuses a key that still has one.
  RegistryDeleteKey(RegistryRoot::CurrentUser, key + "\\Sub");
  RegistryDeleteKey(RegistryRoot::CurrentUser, key);
  ok(!RegistryKeyExists(RegistryRoot::CurrentUser, key), "key absent at start");
  // One write has to create both the key and Sub under it, and to accept a path with a leading
  // backslash.
  ok(RegistryWriteString(RegistryRoot::CurrentUser, "\\" + key + "\\Sub", "Версия", "1.0 Ёж"), "write creates the path");
  // Key and value name are given in another case than they were written in, so this also checks
  // that lookup ignores case, Cyrillic included.
  ok(RegistryReadString(RegistryRoot::CurrentUser, key + "\\SUB", "версия") == std::string("1.0 Ёж"), "read back");
  ok(RegistryWriteString(RegistryRoot::CurrentUser, key, "", "default"), "write default value");
  ok(RegistryReadString(RegistryRoot::CurrentUser, key, "") == std::string("default"), "read default value");
  ok(!RegistryReadString(RegistryRoot::CurrentUser, key, "missing"), "missing value");
  ok(!RegistryDeleteKey(RegistryRoot::CurrentUser, key), "key with a sub-key is kept");
  ok(RegistryDeleteKey(RegistryRoot::CurrentUser, key + "\\Sub") && RegistryDeleteKey(RegistryRoot::CurrentUser, key),
     "delete sub-key, then key");
  ok(!RegistryKeyExists(RegistryRoot::CurrentUser, key), "key gone");
}

void Sound() {
  std::string reply;
  // An unknown command needs no sound device or file. Only the nonzero code is checked, not the
  // reply text.
  ok(MciSendCommand("no such mci command", &reply) != 0, "MCI reports an unknown command");
}

void Dispatcher() {
  // Timers and RunOnMainThread depend on this binding, so it comes before everything else here.
  BindMainThread();
  ok(OnMainThread(), "bound");
  int ticks = 0;
  {
    PeriodicTimer timer([&] { ++ticks; }, 10);
    // Five intervals pass without message processing; a tick counted here would mean the callback
    // ran on another thread.
    Sleep(50);
    ok(ticks == 0, "no tick without messages");
    ok(PumpMessagesUntil([&] { return ticks >= 2; }, 3000), "ticks while messages are processed");
    timer.SetEnabled(false);
    const int before = ticks;
    // The condition is never true, so this pumps for the full 60 ms, six intervals in which a
    // disabled timer could still tick.
    PumpMessagesUntil([] { return false; }, 60);
    ok(ticks == before, "disabled timer is silent");
  }
  // The host's own message loop serves the timers too.
  int hostTicks = 0;
  // Declared empty and filled afterwards, so that the callback can capture the pointer that owns
  // its own timer.
  std::unique_ptr<PeriodicTimer> self;
  self.reset(new PeriodicTimer([&] {
    // Counted before the reset, which may destroy this lambda and its captures; PostQuitMessage
    // afterwards uses none of them.
    ++hostTicks;
    self.reset();  // destroyed in its own tick
    PostQuitMessage(0);
  }, 5));
  int laterTicks = 0;
  PeriodicTimer later([&] { ++laterTicks; }, 200);
  MSG msg;
  // WM_QUIT, posted by the tick above, makes GetMessageW return 0 and ends the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Gives the destroyed 5 ms timer time to fire again if it were still registered, yet stays well
  // below the 200 ms of the later timer.
  PumpMessagesUntil([] { return false; }, 60);
  ok(hostTicks == 1 && !self, "timer fires from the host's loop and dies in its own tick");
  ok(laterTicks == 0, "a longer timer waits its interval");

  // Atomic because the worker sets it while the main thread polls it; ranOn is written by the call
  // served on the main thread.
  std::atomic<bool> returned{false};
  DWORD ranOn = 0;
  Thread worker([&] {
    RunOnMainThread([&] { ranOn = GetCurrentThreadId(); });
    returned = true;
  });
  // Sleep processes no messages, so the worker's call must still be pending afterwards.
  Sleep(50);
  ok(!returned, "worker waits for the main thread");
  ok(PumpMessagesUntil([&] { return returned.load(); }, 5000), "worker call served");
  ok(ranOn == GetCurrentThreadId(), "worker call ran on the main thread");
  worker.Join();

  DWORD joinedCallOn = 0;
  // Join has to serve main-thread calls while it waits. If it only blocked, the worker would wait
  // for the main thread and the main thread for the worker.
  Thread([&] { RunOnMainThread([&] { joinedCallOn = GetCurrentThreadId(); }); }).Join();
  ok(joinedCallOn == GetCurrentThreadId(), "joining a worker serves its call on the main thread");

  // Unbound (the module is about to go): timers are silent, worker calls
  // run in place; binding again brings the timers back.
  int unboundTicks = 0;
  PeriodicTimer survivor([&] { ++unboundTicks; }, 5);
  // The survivor timer was made while bound and stays alive through the unbinding, so the last
  // check sees the same timer resume.
  UnbindMainThread();
  ok(!OnMainThread(), "unbound");
  Sleep(30);
  ProcessPendingMessages();
  MSG peeked;
  while (PeekMessageW(&peeked, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&peeked);
  ok(unboundTicks == 0, "no ticks while unbound");
  DWORD inPlace = 0;
  Thread([&] { RunOnMainThread([&] { inPlace = GetCurrentThreadId(); }); }).Join();
  // Zero would mean the call never ran; the main thread's id would mean it was not run in place.
  ok(inPlace != 0 && inPlace != GetCurrentThreadId(), "worker call runs in place while unbound");
  BindMainThread();
  ok(PumpMessagesUntil([&] { return unboundTicks > 0; }, 3000), "timers tick again after binding");
}

void Threads() {
  std::atomic<int> seen{-1};
  Thread critical([&] { seen = static_cast<int>(Thread::CurrentPriority()); }, ThreadPriority::TimeCritical);
  critical.Join();
  ok(critical.Finished() && seen == static_cast<int>(ThreadPriority::TimeCritical), "time-critical thread");
  // Manual-reset and initially not set, in contrast to the auto-reset event further down. A
  // detached thread cannot be joined, so this event is what shows that it ran.
  Event started(true, false);
  Thread::StartDetached([&] { started.Set(); });
  ok(started.Wait(5000), "detached thread runs");

  CriticalSection cs;
  cs.Enter();
  // Entered twice by the same thread, which a critical section allows; it is free only after as
  // many leaves.
  cs.Enter();
  std::atomic<int> other{-1};
  // Tried from another thread, since the owner's own TryEnter would succeed.
  Thread([&] { other = cs.TryEnter() ? 1 : 0; }).Join();
  ok(other == 0, "critical section excludes another thread");
  cs.Leave();
  cs.Leave();
  Thread([&] {
    other = cs.TryEnter() ? 1 : 0;
    if (other) cs.Leave();
  }).Join();
  ok(other == 1, "critical section free after matching leaves");

  Event e(false, false);
  const uint32_t post = e.PostHandle();
  ok(post != 0, "post handle");
  Thread([&] { SignalPostHandle(post); }).Join();
  // The first wait consumes the signal, so the second, with no timeout, must find the event unset.
  ok(e.Wait(1000) && !e.Wait(0), "SignalPostHandle sets the auto-reset event once");
  // Windows handles have 32 significant bits, so the 32-bit value can be widened back to a HANDLE
  // and used with the system calls directly.
  SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(post)));
  ok(WaitForSingleObject(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(post)), 0) == WAIT_OBJECT_0,
     "post handle is the event's HANDLE");
}

void LibraryAndModule() {
  auto kernel = Library::Load("kernel32.dll");
  ok(kernel && kernel->Symbol("GetTickCount") && !kernel->Symbol("NoSuchExport"), "system library and symbols");
  ok(!Library::Load("no_such_library_here.dll"), "missing library");
  const std::string exe = OwnModulePath();
  // 18 is the length of platform_check.exe. The size test comes first, so that substr is never
  // given a position below zero.
  ok(exe.size() > 18 && SameTextNoCase(exe.substr(exe.size() - 18), "platform_check.exe"), "own path " + exe);
  // 19 also drops the backslash: C:\T\platform_check.exe leaves C:\T.
  const std::string exeFolder = exe.substr(0, exe.size() - 19);
  ok(SameTextNoCase(OwnModuleFolder(), exeFolder), "own folder " + OwnModuleFolder());
  ok(SameTextNoCase(HostProgramFolder(), exeFolder), "host program's folder " + HostProgramFolder());
  // Makes kernel32.dll the own module, as if this code lived in a DLL: module path and folder must
  // follow the handle, the host program's folder must not.
  SetOwnModuleHandle(GetModuleHandleW(L"kernel32.dll"));
  const std::string k = OwnModulePath();
  ok(k.size() > 12 && SameTextNoCase(k.substr(k.size() - 12), "kernel32.dll"), "module path of the handle " + k);
  ok(SameTextNoCase(OwnModuleFolder(), k.substr(0, k.size() - 13)), "own folder follows the handle " + OwnModuleFolder());
  ok(SameTextNoCase(HostProgramFolder(), exeFolder), "host program's folder stays " + HostProgramFolder());
  SetOwnModuleHandle(nullptr);
  const std::string system = SystemFolder();
  ok(system.size() > 3 && system[1] == ':' && system.back() != '\\' && Library::Load(system + "\\kernel32.dll"),
     "system folder " + system + " holds kernel32.dll");

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::string folder = Utf8FromWide(std::u16string(temp, temp + wcslen(temp)));
  // The blanks and the four-letter extension do not fit the 8.3 form, so the short path has to
  // differ from this one.
  const std::string longName = folder + "arkburn long file name.text";
  HANDLE f = CreateFileW(reinterpret_cast<const wchar_t*>(WideFromUtf8(longName).c_str()), GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, 0, nullptr);
  CloseHandle(f);
  const std::string shortName = ShortPathName(longName);
  ok(!shortName.empty() && shortName.find(' ') == std::string::npos, "short path " + shortName);
  // Deleted before the last check, which needs a path that no longer exists.
  DeleteFileW(reinterpret_cast<const wchar_t*>(WideFromUtf8(longName).c_str()));
  ok(ShortPathName(longName) == longName, "a missing path stays as it is");
}

// The system runs with Russian regional settings (Wine: LC_ALL=ru_RU.UTF-8).
void Russian() {
  ok(AnsiCodePage() == 1251, "code page 1251");
  ok(AnsiFromUtf8("Ж№") == "\xC6\xB9", "Cyrillic to Windows-1251 bytes");
  // Ё has its own place at 0xA8, outside the run from 0xC0 to 0xFF that holds the letters А to я.
  ok(Utf8FromAnsi("\xC0\xFF\xA8") == "АяЁ", "Windows-1251 bytes to Cyrillic");
  const RegionalSettings rs = CurrentRegionalSettings();
  ok(rs.decimalSeparator == ",", "decimal separator " + rs.decimalSeparator);
  ok(rs.timeSeparator == ":", "time separator " + rs.timeSeparator);
  // Built with the separator just read, because the locale may use a plain or a no-break space (C2
  // A0 in UTF-8).
  const std::string expected = "1" + rs.thousandSeparator + "234,50 MB";
  ok(FormatFloat("#,##0.00 MB", 1234.5) == expected, "FormatFloat with the locale's own separators: " +
     FormatFloat("#,##0.00 MB", 1234.5));
  ok(rs.thousandSeparator == " " || rs.thousandSeparator == "\xC2\xA0", "thousands separator is a space");
}

// cdromLetter: a letter the caller made a CD-ROM drive, or 0.
void PassThrough(char cdromLetter) {
  ok(GetDriveKind("C:\\") == DriveKind::Fixed, "C: is fixed");
  if (cdromLetter) {
    const std::string root = std::string(1, cdromLetter) + ":\\";
    const DriveKind kind = GetDriveKind(root);
    ok(kind == DriveKind::CdRom, root + " is a CD-ROM drive (kind " + std::to_string(static_cast<int>(kind)) + ")");
  }
  ok(OpenDevice("\\\\.\\Q:", DeviceOpen::ReadOnlyShareRead) == kInvalidDevice, "missing device does not open");
  const unsigned before = FailCriticalErrorsSilently();
  // The second call returns the mode the first one set, which shows that the flag took effect; the
  // mode saved before both is then restored.
  ok((FailCriticalErrorsSilently() & SEM_FAILCRITICALERRORS) != 0, "critical errors fail silently");
  RestoreErrorMode(before);
}

}  // namespace

// Usage: platform_check [--cdrom LETTER] [--russian]
int main(int argc, char** argv) {
  char cdromLetter = 0;
  bool russian = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // As the last word, --cdrom has no letter to take and is ignored. Only the first character of
    // the next word counts.
    if (arg == "--cdrom" && i + 1 < argc) cdromLetter = argv[++i][0];
    if (arg == "--russian") russian = true;
  }
  // Runs before Regional, so it reads the system's settings before any override has been made.
  if (russian) Russian();
  Text();
  Regional();
  Registry();
  Sound();
  Dispatcher();
  Threads();
  LibraryAndModule();
  PassThrough(cdromLetter);
  std::printf("%d checks, %d failed\n", checks, failures);
  return failures;
}

/*
 * Answers the message boxes this process opens, so that a scenario can run unattended. A thread
 * polls the top-level windows, pausing 20 ms between passes, reads each new dialog once, picks a
 * button and posts its click, while the main thread queues answers beforehand and collects the
 * records later. An answer goes to the next box that appears, whichever it is, so answers have to
 * be queued in the order of the boxes.
 */
#include "tools/v7host/win/box_watcher.h"

#include "tools/v7host/win/wintext.h"

namespace v7host {

namespace {

// Control ids of the system's message box dialog.
constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 0x0440;

struct Button {
  int id;
  const char* name;
};
const Button kButtons[] = {{IDOK, "ok"},         {IDCANCEL, "cancel"}, {IDABORT, "abort"}, {IDRETRY, "retry"},
                           {IDIGNORE, "ignore"}, {IDYES, "yes"},       {IDNO, "no"}};

std::string WindowText(HWND h) {
  if (!h) return std::string();
  int n = GetWindowTextLengthW(h);
  std::wstring buf(static_cast<size_t>(n) + 1, L'\0');
  int got = GetWindowTextW(h, &buf[0], n + 1);
  return Utf8(buf.c_str(), got);
}

bool Present(HWND box, int id) {
  HWND b = GetDlgItem(box, id);
  return b && IsWindowVisible(b);
}

// In the order the box types name them: yesnocancel, okcancel, ...
std::string ButtonSet(HWND box) {
  bool ok = Present(box, IDOK), cancel = Present(box, IDCANCEL), yes = Present(box, IDYES), no = Present(box, IDNO);
  bool abort = Present(box, IDABORT), retry = Present(box, IDRETRY), ignore = Present(box, IDIGNORE);
  std::string s;
  if (abort) s += "abort";
  if (retry) s += "retry";
  if (ignore) s += "ignore";
  if (yes) s += "yes";
  if (no) s += "no";
  if (ok) s += "ok";
  if (cancel) s += "cancel";
  if (s == "cancelok") s = "okcancel";
  return s;
}

std::string IconOf(HWND box) {
  HWND icon = GetDlgItem(box, kIconId);
  if (!icon || !IsWindowVisible(icon)) return "none";
  HICON h = reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0));
  if (!h) return "none";
  if (h == LoadIconW(nullptr, IDI_HAND)) return "error";
  if (h == LoadIconW(nullptr, IDI_QUESTION)) return "question";
  if (h == LoadIconW(nullptr, IDI_EXCLAMATION)) return "warning";
  if (h == LoadIconW(nullptr, IDI_ASTERISK)) return "information";
  return "unknown";
}

int DefaultButton(HWND box) {
  LRESULT def = SendMessageW(box, DM_GETDEFID, 0, 0);
  if (HIWORD(def) == DC_HASDEFID) return LOWORD(def);
  // Without a default id, the first visible button in kButtons order is taken: a box with Yes and
  // No gives Yes.
  for (const auto& b : kButtons) {
    if (Present(box, b.id)) return b.id;
  }
  return IDOK;
}

}  // namespace

// thread_ is the last member in the class, so the mutex, the queues and stop_ exist before Loop
// can touch them.
BoxWatcher::BoxWatcher() : thread_([this] { Loop(); }) {}

BoxWatcher::~BoxWatcher() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void BoxWatcher::QueueAnswer(const std::string& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(answer);
}

std::vector<ShownBox> BoxWatcher::TakeShown() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ShownBox> out;
  out.swap(shown_);
  return out;
}

BOOL CALLBACK BoxWatcher::EnumProc(HWND hwnd, LPARAM self) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != GetCurrentProcessId() || !IsWindowVisible(hwnd)) return TRUE;
  wchar_t cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  if (wcscmp(cls, L"#32770") == 0) reinterpret_cast<BoxWatcher*>(self)->found_.push_back(hwnd);
  return TRUE;
}

void BoxWatcher::Loop() {
  while (!stop_) {
    found_.clear();
    EnumWindows(EnumProc, reinterpret_cast<LPARAM>(this));
    for (HWND h : found_) {
      // A box can stay open for a moment after its click is posted; handled_ keeps the next pass
      // from spending a second answer on it.
      if (!handled_.count(h)) Handle(h);
    }
    // A closed box's handle may come back for a later box.
    for (auto it = handled_.begin(); it != handled_.end();) {
      if (!IsWindow(*it) || !IsWindowVisible(*it)) it = handled_.erase(it);
      else ++it;
    }
    Sleep(20);
  }
}

void BoxWatcher::Handle(HWND box) {
  handled_.insert(box);
  // Let the box finish painting its controls.
  Sleep(30);
  ShownBox shown;
  shown.caption = WindowText(box);
  shown.text = WindowText(GetDlgItem(box, kTextId));
  shown.icon = IconOf(box);
  shown.buttons = ButtonSet(box);

  std::string wanted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!answers_.empty()) {
      wanted = answers_.front();
      answers_.pop_front();
    }
  }
  int id = DefaultButton(box);
  if (!wanted.empty()) {
    shown.scripted = true;
    if (wanted != "default") {
      int wantedId = 0;
      for (const auto& b : kButtons) {
        if (wanted == b.name) wantedId = b.id;
      }
      if (wantedId && Present(box, wantedId)) {
        id = wantedId;
      } else {
        // A queued answer with no matching button is used up all the same. With "yes" queued for a
        // box that has only OK, the default button is pressed and the answer reads "(no yes
        // button) ok".
        shown.scripted = false;
        shown.answer = "(no " + wanted + " button) ";
      }
    }
  }
  for (const auto& b : kButtons) {
    if (b.id == id) shown.answer += b.name;
  }
  {
    // Recorded before the click is posted, so the record is there by the time the box closes and
    // the main thread asks for it.
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back(shown);
  }
  // Posted, not sent, so the watcher does not wait for the box's own thread.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

}  // namespace v7host

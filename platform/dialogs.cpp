// Every box is recorded; a handler or a queued answer set by a test or a
// stand-in host answers it instead of the system. One lock guards the record.
#include "platform/dialogs.h"

#include <deque>
#include <mutex>

#include "platform/dialogs_system.h"

namespace platform {
namespace {

struct BoxRecord {
  std::mutex lock;
  std::vector<ShownMessageBox> shown;
  std::deque<int> answers;
  std::function<int(const ShownMessageBox&)> handler;
};

BoxRecord& Record() {
  // Never deleted, so the record stays usable while other static objects are being destroyed at
  // exit.
  static BoxRecord* record = new BoxRecord;
  return *record;
}

}  // namespace

int DefaultButtonAnswer(unsigned flags) {
  static const std::vector<int> kButtons[] = {
      {kAnswerOk},                       // MB_OK
      {kAnswerOk, kAnswerCancel},        // MB_OKCANCEL
      {3, 4, 5},                         // MB_ABORTRETRYIGNORE
      {kAnswerYes, kAnswerNo, kAnswerCancel},
      {kAnswerYes, kAnswerNo},
      {4, kAnswerCancel},                // MB_RETRYCANCEL
  };
  // The low four bits choose the button set and bits 8 to 11 the preselected button: 0x104 gives
  // Yes/No with index 1, so No (7). A set outside the table answers OK, and an index past the set
  // falls back to its first button.
  const unsigned set = flags & 0xFu;
  if (set >= sizeof kButtons / sizeof kButtons[0]) return kAnswerOk;
  const auto& buttons = kButtons[set];
  const unsigned index = (flags >> 8) & 0xFu;
  return index < buttons.size() ? buttons[index] : buttons[0];
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  BoxRecord& r = Record();
  ShownMessageBox box{text, caption, flags, 0};
  std::function<int(const ShownMessageBox&)> handler;
  bool answered = false;
  {
    // The lock covers only the choice of answer. The handler and the system box run without it,
    // because std::mutex is not recursive and a handler may itself queue answers or show another
    // box.
    std::lock_guard<std::mutex> guard(r.lock);
    handler = r.handler;
    // A handler wins over queued answers and leaves the queue untouched.
    if (!handler && !r.answers.empty()) {
      box.answer = r.answers.front();
      r.answers.pop_front();
      answered = true;
    }
  }
  if (handler) {
    box.answer = handler(box);
  } else if (!answered) {
    box.answer = SystemMessageBox(text, caption, flags);
  }
  // A box is recorded only once answered, so one shown from inside a handler comes before the
  // outer one.
  std::lock_guard<std::mutex> guard(r.lock);
  r.shown.push_back(box);
  return box.answer;
}

const std::vector<ShownMessageBox>& StandInShownBoxes() { return Record().shown; }

// An installed handler stays in place; only the record and the queued answers go.
void StandInClearBoxes() {
  BoxRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  r.shown.clear();
  r.answers.clear();
}

void StandInQueueAnswer(int answer) {
  BoxRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  r.answers.push_back(answer);
}

void StandInSetBoxHandler(std::function<int(const ShownMessageBox&)> handler) {
  BoxRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  r.handler = std::move(handler);
}

}  // namespace platform

/*
 * Takes the place of the user at message boxes, so that code which asks a question can run
 * unattended. A test sets a handler or queues answers first, runs the code that shows boxes, and
 * then reads back what was shown and answered. All of this lives in one record shared by every
 * thread.
 */
#include "tests/standins/message_boxes.h"

#include <deque>
#include <mutex>

#include "platform/dialogs.h"

namespace standin {
namespace {

struct BoxRecord {
  std::mutex lock;
  std::vector<ShownMessageBox> shown;
  std::deque<int> answers;
  std::function<int(const ShownMessageBox&)> handler;
};

BoxRecord& Record() {
  static BoxRecord* record = new BoxRecord;
  return *record;
}

}  // namespace

int DefaultButtonAnswer(unsigned flags) {
  using namespace platform;
  static const std::vector<int> kButtons[] = {
      {kAnswerOk},                       // MB_OK
      {kAnswerOk, kAnswerCancel},        // MB_OKCANCEL
      {3, 4, 5},                         // MB_ABORTRETRYIGNORE
      {kAnswerYes, kAnswerNo, kAnswerCancel},
      {kAnswerYes, kAnswerNo},
      {4, kAnswerCancel},                // MB_RETRYCANCEL
  };
  // The low four bits choose the row of the table; a value past the last row is answered with OK.
  const unsigned set = flags & 0xFu;
  if (set >= sizeof kButtons / sizeof kButtons[0]) return kAnswerOk;
  const auto& buttons = kButtons[set];
  // Bits 8 to 11 hold the zero-based place of the preselected button: 0x104 is row 4, place 1, so
  // No. 0x204 asks for a third button that row 4 lacks and falls back to Yes.
  const unsigned index = (flags >> 8) & 0xFu;
  return index < buttons.size() ? buttons[index] : buttons[0];
}

std::vector<ShownMessageBox> ShownBoxes() {
  BoxRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.shown;
}

void ClearBoxes() {
  BoxRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  // A handler stays set; only SetBoxHandler with an empty function removes it.
  r.shown.clear();
  r.answers.clear();
}

void QueueAnswer(int answer) {
  BoxRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  r.answers.push_back(answer);
}

void SetBoxHandler(std::function<int(const ShownMessageBox&)> handler) {
  BoxRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  r.handler = std::move(handler);
}

}  // namespace standin

namespace platform {

// The handler is called outside the lock: it may take its time (a host
// that waits for its script's answer) while other threads show boxes.
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  standin::BoxRecord& r = standin::Record();
  standin::ShownMessageBox box{text, caption, flags, 0};
  std::function<int(const standin::ShownMessageBox&)> handler;
  bool answered = false;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    handler = r.handler;
    // While a handler is set the queue is left alone, and its answers wait until the handler is
    // gone.
    if (!handler && !r.answers.empty()) {
      box.answer = r.answers.front();
      r.answers.pop_front();
      answered = true;
    }
  }
  if (handler) {
    box.answer = handler(box);
  } else if (!answered) {
    box.answer = standin::DefaultButtonAnswer(flags);
  }
  std::lock_guard<std::mutex> guard(r.lock);
  // Recorded only once answered, so a handler that calls ShownBoxes does not find its own box
  // there, and boxes of several threads stand in the order they were answered.
  r.shown.push_back(box);
  return box.answer;
}

}  // namespace platform

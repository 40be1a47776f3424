#pragma once
// Modal message boxes of the host process. The values equal the Win32 ones.
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum MessageBoxFlags : unsigned {
  kBoxOk = 0x0, kBoxOkCancel = 0x1, kBoxYesNoCancel = 0x3, kBoxYesNo = 0x4,
  kBoxIconError = 0x10, kBoxIconQuestion = 0x20, kBoxIconWarning = 0x30, kBoxIconInformation = 0x40,
  kBoxDefault1 = 0x0, kBoxDefault2 = 0x100, kBoxDefault3 = 0x200,
};
enum MessageBoxAnswer : int { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags);

// Every box shown is recorded. Answers come from the handler if set, else
// from the queue, else from the system: on Windows the real modal box (a box
// that cannot be shown answers Cancel), on the POSIX side the default
// button's answer. Tests and stand-in hosts use the handler and the queue.
struct ShownMessageBox { std::string text, caption; unsigned flags; int answer; };
const std::vector<ShownMessageBox>& StandInShownBoxes();
void StandInClearBoxes();
void StandInQueueAnswer(int answer);
void StandInSetBoxHandler(std::function<int(const ShownMessageBox&)> handler);

}  // namespace platform

#pragma once
// Message boxes of the native tree. POSIX has nobody to ask, so this
// library shows platform::ShowMessageBox there: every box is recorded, and
// it is answered by the handler if one is set, else by the next queued
// answer, else by its preselected button. One lock guards the record.
#include <functional>
#include <string>
#include <vector>

namespace standin {

struct ShownMessageBox { std::string text, caption; unsigned flags; int answer; };

// The boxes shown since the last ClearBoxes, oldest first.
std::vector<ShownMessageBox> ShownBoxes();
// Forgets the boxes shown and the answers queued.
void ClearBoxes();
void QueueAnswer(int answer);
void SetBoxHandler(std::function<int(const ShownMessageBox&)> handler);  // empty: none
// The answer of the button the flags preselect.
int DefaultButtonAnswer(unsigned flags);

}  // namespace standin

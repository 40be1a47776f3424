// Recorded, not played. One lock guards the record.
#include "platform/sound.h"

#include <mutex>

namespace platform {
namespace {

struct SoundRecord {
  std::mutex lock;
  std::string commands;
  int beeps = 0;
};

// Created on first use and never freed, so threads still running at exit find it valid.
SoundRecord& Record() {
  static SoundRecord* record = new SoundRecord;
  return *record;
}

}  // namespace

void SystemBeep() {
  SoundRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  ++r.beeps;
}

// Every command is reported as done: the result is 0 and the reply is emptied. Commands are kept
// in order, one to a line.
unsigned MciSendCommand(const std::string& command, std::string* reply) {
  SoundRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  // The separator goes in front of a later command, so the record has no trailing line break.
  if (!r.commands.empty()) r.commands += '\n';
  r.commands += command;
  if (reply) reply->clear();
  return 0;
}

const std::string& StandInLastMciCommands() { return Record().commands; }

void StandInClearSound() {
  SoundRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  r.commands.clear();
  r.beeps = 0;
}

int StandInBeepCount() {
  SoundRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.beeps;
}

}  // namespace platform

/*
 * Records beeps and MCI commands in one locked record, so that a test can clear it, run the code
 * that makes sound and then check what was asked for.
 */
#include "tests/standins/sound_record.h"

#include <mutex>

#include "platform/sound.h"

namespace standin {
namespace {

struct SoundRecord {
  std::mutex lock;
  std::string commands;
  int beeps = 0;
};

SoundRecord& Record() {
  static SoundRecord* record = new SoundRecord;
  return *record;
}

}  // namespace

std::string MciCommands() {
  SoundRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.commands;
}

int BeepCount() {
  SoundRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.beeps;
}

void ClearSound() {
  SoundRecord& r = Record();
  std::lock_guard<std::mutex> guard(r.lock);
  r.commands.clear();
  r.beeps = 0;
}

}  // namespace standin

namespace platform {

void SystemBeep() {
  standin::SoundRecord& r = standin::Record();
  std::lock_guard<std::mutex> guard(r.lock);
  ++r.beeps;
}

unsigned MciSendCommand(const std::string& command, std::string* reply) {
  standin::SoundRecord& r = standin::Record();
  std::lock_guard<std::mutex> guard(r.lock);
  // The separator goes in front of a later command, so the text never ends in an added newline:
  // "a" then "b" gives "a\nb".
  if (!r.commands.empty()) r.commands += '\n';
  r.commands += command;
  // The reply may be null; a given one is emptied so that no old text remains.
  if (reply) reply->clear();
  return 0;
}

}  // namespace platform

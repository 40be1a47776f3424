// The line that says what to do after a failed write, erase or check,
// chosen from the sense key (and the additional sense) the engine's error
// text names.
#include <gtest/gtest.h>

#include <string>

#include "service/service_module.h"

namespace {

struct AdviceCase {
  const char* error;
  const char* advice;  // its start; empty: no line
};

TEST(FailureAdvice, TheSenseInTheErrorChoosesWhatToDo) {
  const AdviceCase cases[] = {
      {"WRITER ERROR [MEDIUM ERROR (WRITE ERROR)]", "Что делать: замените диск"},
      {"WRITER ERROR [HARDWARE ERROR (POWER CALIBRATION AREA ERROR)]", "Что делать: почистите привод, проверьте его и его кабель"},
      {"WRITER ERROR [DATA PROTECT (WRITE PROTECTED)]", "Что делать: диск защищен от записи"},
      {"WRITER ERROR [ILLEGAL REQUEST (LOGICAL BLOCK ADDRESS OUT OF RANGE)]", "Что делать: на диске нет места"},
      {"WRITER ERROR [VOLUME OVERFLOW]", "Что делать: на диске нет места"},
      {"WRITER ERROR [NOT READY (MEDIUM NOT PRESENT - TRAY OPEN)]", "Что делать: проверьте, что диск вставлен"},
      {"VERIFY ERROR [1 BAD BLOCK(S), FIRST 16]", "Что делать: не доверяйте этому диску"},
      {"NO ANSWER FROM THE DRIVE", "Что делать: почистите привод, проверьте его и его кабель"},
      {"NOT READY (MEDIUM NOT PRESENT)", "Что делать: проверьте, что диск вставлен"},
      {"CAN'T OPEN FILE \"C:\\a.txt\" OR FILE IS IN USES BY OTHER SOFTWARE", "Что делать: проверьте диск, привод и исходные файлы"},
      {"OPERATION ABORTED BY USER", ""},
      {"", ""},
  };
  for (const AdviceCase& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string advice = FailureAdvice(c.error);
    if (*c.advice == '\0') {
      EXPECT_EQ(advice, "");
    } else {
      EXPECT_EQ(advice.rfind(c.advice, 0), 0u) << advice;
    }
  }
}

}  // namespace

// The fixed texts: request, host-adapter and target states, sense keys,
// additional sense codes and the filled component messages.
#include <gtest/gtest.h>

#include <string>

#include "device/texts.h"
#include "device/sense_texts.h"

namespace {

struct StatusCase {
  uint8_t status, haStat, targStat;
  const char* text;
  bool busy;
};

// The request status decides first; the host-adapter status matters under 04h, and the target
// status matters when the host status is also 00h. So 04h/0Ah/08h is UNKNOWN and not busy, because
// the nonzero host status hides the target's 08h, while 04h/00h/08h is TARGET BUSY.
TEST(StatusText, EveryRequestHostAndTargetState) {
  const StatusCase cases[] = {
      {0x00, 0x00, 0x00, "", false},
      {0x01, 0x11, 0x02, "", false},  // success ignores stale host/target bytes
      {0x02, 0x00, 0x00, "OPERATION ABORTED BY USER", false},
      {0x03, 0x00, 0x00, "OPERATION ABORTED BY USER", false},
      {0x80, 0x00, 0x00, "INVALID REQUEST", false},
      {0x81, 0x00, 0x00, "INVALID HOST ADAPTER", false},
      {0x82, 0x00, 0x00, "NO DEVICE", false},
      {0xE0, 0x00, 0x00, "INVALID SRB", false},
      {0xE1, 0x00, 0x00, "BUFFER ALIGNMENT", false},
      {0xE5, 0x00, 0x00, "ASPI IS BUSY", false},
      {0xE6, 0x00, 0x00, "BUFFER TOO BIG", false},
      {0x05, 0x00, 0x02, "UNKNOWN", false},
      {0xE2, 0x00, 0x00, "UNKNOWN", false},
      {0xFF, 0x00, 0x08, "UNKNOWN", false},  // busy only counts under SS_ERR
      // SS_ERR by host-adapter status.
      {0x04, 0x09, 0x00, "COMMAND TIMEOUT", false},
      {0x04, 0x0B, 0x00, "SRB TIMEOUT", false},
      {0x04, 0x0D, 0x00, "MESSAGE REJECT", false},
      {0x04, 0x0E, 0x00, "BUS RESET", false},
      {0x04, 0x0F, 0x00, "PARITY ERROR", false},
      {0x04, 0x10, 0x00, "REQUEST SENSE FAILED", false},
      {0x04, 0x11, 0x00, "SELECTION TIMEOUT", false},
      {0x04, 0x12, 0x00, "DATA OVERRUN", false},
      {0x04, 0x13, 0x00, "UNEXPECTED BUS FREE", false},
      {0x04, 0x14, 0x00, "UNKNOWN", false},  // phase error has no text
      {0x04, 0x0A, 0x08, "UNKNOWN", false},
      // SS_ERR, host status 00h, by target status.
      {0x04, 0x00, 0x00, "CHECK CONDITION", false},
      {0x04, 0x00, 0x02, "CHECK CONDITION", false},
      {0x04, 0x00, 0x08, "TARGET BUSY", true},
      {0x04, 0x00, 0x18, "TARGET RESERVATION CONFLICT", false},
      {0x04, 0x00, 0x28, "TARGET QUEUE FULL", false},
      {0x04, 0x00, 0x04, "UNKNOWN", false},
      {0x04, 0x00, 0x22, "UNKNOWN", false},
  };
  for (const StatusCase& c : cases) {
    // The casts to int matter: a uint8_t would be streamed as a character, not as a number.
    SCOPED_TRACE(testing::Message() << std::hex << "status " << int(c.status) << " ha "
                                    << int(c.haStat) << " targ " << int(c.targStat));
    EXPECT_EQ(c.text, device_text::StatusText(c.status, c.haStat, c.targStat));
    bool busy = !c.busy;  // must be overwritten either way
    // The overload with the busy flag must give the same text as the one without it.
    EXPECT_EQ(c.text, device_text::StatusText(c.status, c.haStat, c.targStat, busy));
    EXPECT_EQ(c.busy, busy);
  }
}

// The low four bits are the key. Bits 7, 6 and 5 are consulted when the key is 0, in that order of
// priority: E0h sets all three and gives FILEMARK, 60h sets bits 6 and 5 and gives END OF MEDIA.
// In 8Ch the key is 0Ch, so bit 7 is ignored.
TEST(SenseKeyText, EveryKeyAndTheFlagBitsOfKeyZero) {
  const struct {
    uint8_t byte2;
    const char* text;
  } cases[] = {
      {0x00, "NO ADDITIONAL SENSE INFORMATION"},
      {0x10, "NO ADDITIONAL SENSE INFORMATION"},  // bit 4 is reserved
      {0x80, "FILEMARK"},
      {0xE0, "FILEMARK"},
      {0x40, "END OF MEDIA"},
      {0x60, "END OF MEDIA"},  // end of medium wins over the length bit
      {0x20, "ILLEGAL LENGTH"},
      {0x01, "RECOVERED ERROR"},
      {0x02, "NOT READY"},
      {0x03, "MEDIUM ERROR"},
      {0x04, "HARDWARE ERROR"},
      {0x05, "ILLEGAL REQUEST"},
      {0xE5, "ILLEGAL REQUEST"},  // flag bits matter only for key 0
      {0x06, "UNIT ATTENTION"},
      {0x07, "DATA PROTECT"},
      {0x08, "ERASE CHECK"},
      {0x09, "CHECK CONDITION"},
      {0x0A, "COPYABORTED"},
      {0x0B, "ABORTED COMMAND"},
      {0x0C, "CHECK CONDITION"},
      {0x8C, "CHECK CONDITION"},
      {0x0D, "VOLUME OVERFLOW"},
      {0x0E, "MISCOMPARE"},
      {0x0F, "RESERVED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "sense byte 2 = 0x" << std::hex << int(c.byte2));
    EXPECT_EQ(c.text, device_text::SenseKeyText(c.byte2));
  }
}

// For a pair without text AscText returns a null pointer, and AscTextOrCodes shows both codes in
// decimal without padding: 30h/0Ah becomes 48,10. Each row fills either text or shown, and a null
// text selects the branch that checks shown.
TEST(AscText, PairsWithAndWithoutText) {
  const struct {
    uint8_t asc, ascq;
    const char* text;  // nullptr: the pair has no text
    const char* shown;
  } cases[] = {
      {0x00, 0x00, "NO ADDITIONAL SENSE INFORMATION", nullptr},
      {0x00, 0x01, nullptr, "0,1"},
      {0x04, 0x05, nullptr, "4,5"},
      {0x04, 0x08, "LOGICAL UNIT NOT READY, LONG WRITE IN PROGRESS", nullptr},
      {0x08, 0x03, "LOGICAL UNIT COMMUNICATION CRC ERROR (ULTRA-DMA/32)", nullptr},
      {0x24, 0x00, "INVALID FIELD IN CDB", nullptr},
      {0x28, 0x00, "NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED", nullptr},
      {0x30, 0x10, "MEDIUM NOT FORMATTED", nullptr},
      {0x30, 0x0A, nullptr, "48,10"},
      {0x3B, 0x00, nullptr, "59,0"},  // this ASC has texts only from 0Dh on
      {0x3B, 0x0D, "MEDIUM DESTINATION ELEMENT FULL", nullptr},
      {0x55, 0x00, nullptr, "85,0"},
      {0x55, 0x04, "INSUFFICIENT REGISTRATION RESOURCES", nullptr},
      {0x5D, 0xFF, "FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE)", nullptr},
      {0x6F, 0x05, "DRIVE REGION MUST BE PERMANENT/REGION RESET COUNT ERROR", nullptr},
      {0x73, 0x06, "RMA/PMA IS ALMOST FULL", nullptr},
      {0x73, 0x07, nullptr, "115,7"},
      {0x82, 0x03, nullptr, "130,3"},
      {0xFF, 0xFF, nullptr, "255,255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "ASC " << int(c.asc) << " ASCQ " << int(c.ascq));
    const char* text = device_text::AscText(c.asc, c.ascq);
    if (c.text == nullptr) {
      EXPECT_EQ(nullptr, text);
      EXPECT_EQ(c.shown, device_text::AscTextOrCodes(c.asc, c.ascq));
    } else {
      ASSERT_NE(nullptr, text);
      // Compares characters, since EXPECT_EQ on two char pointers would compare addresses.
      EXPECT_STREQ(c.text, text);
      EXPECT_EQ(c.text, device_text::AscTextOrCodes(c.asc, c.ascq));
    }
  }
}

// The lookup searches a sorted table: an unsorted or duplicated row would
// hide texts or show a wrong one. Every one of the 65536 pairs is asked.
TEST(AscText, TableIsSortedAndEveryPairAnswersItsOwnRow) {
  // A different size ends the test here, before the loops use it as a bound. Adding a row means
  // changing the count here, in the next check and in the one on withText; the 256 in the nested
  // loops is the range of a byte and stays.
  ASSERT_EQ(256, device_text::kAscTableSize);
  EXPECT_EQ(256, device_text::AscTextCount());
  for (int i = 1; i < device_text::kAscTableSize; ++i) {
    const auto& a = device_text::kAscTable[i - 1];
    const auto& b = device_text::kAscTable[i];
    // Both codes form one 16-bit key, so 04h/08h is 0408h and sorts before 08h/03h, which is
    // 0803h. The strict comparison also rejects equal neighbours, which covers duplicates.
    EXPECT_LT(a.asc << 8 | a.ascq, b.asc << 8 | b.ascq) << "row " << i;
  }
  int withText = 0;
  for (int asc = 0; asc < 256; ++asc) {
    for (int ascq = 0; ascq < 256; ++ascq) {
      const char* text = device_text::AscText(uint8_t(asc), uint8_t(ascq));
      if (text == nullptr) continue;
      ++withText;
      EXPECT_NE('\0', text[0]);
      for (const char* p = text; *p; ++p) {
        EXPECT_FALSE(*p >= 'a' && *p <= 'z') << text;
        // Where char is signed, a byte of 80h or above is negative and would pass a plain
        // comparison with 80h, so it is cast first.
        EXPECT_TRUE(static_cast<unsigned char>(*p) < 0x80) << text;
      }
    }
  }
  // This count and the loop below work together: 256 distinct rows are each found under their own
  // pair, so with 256 hits in total no further pair can have a text.
  EXPECT_EQ(256, withText);
  for (int i = 0; i < device_text::kAscTableSize; ++i) {
    const auto& row = device_text::kAscTable[i];
    EXPECT_EQ(row.text, device_text::AscText(row.asc, row.ascq));
  }
}

TEST(ComponentMessages, PlaceholdersAreFilledAndArgumentsStayLiteral) {
  EXPECT_EQ("MAXIMUM DIRECTORIES CAN BE 65535", device_text::MaximumDirectoriesText(65535));
  // A negative count is printed with its sign, not wrapped to a large number.
  EXPECT_EQ("MAXIMUM FILES CAN BE -1", device_text::MaximumFilesText(-1));
  EXPECT_EQ("CAN'T OPEN FILE \"C:\\Base\\1Cv7.MD\" OR FILE IS IN USES BY OTHER SOFTWARE",
            device_text::CantOpenFileText("C:\\Base\\1Cv7.MD"));
  // A file name with printf directives is text, not a format.
  EXPECT_EQ("CAN'T CREATE FILE \"D:\\100%s %d %n.iso\"",
            device_text::CantCreateFileText("D:\\100%s %d %n.iso"));
  EXPECT_EQ("CAN'T CREATE FILE \"\"", device_text::CantCreateFileText(""));
  // The two placeholders are filled by position, device first and time second. The time is
  // inserted as given, with seconds here and without them in the erase message.
  EXPECT_EQ("STARTING WRITE PROCESS ON 1:0:0 AT 12:00:01",
            device_text::StartingWriteProcessText("1:0:0", "12:00:01"));
  EXPECT_EQ("STARTING ERASE PROCESS ON E: AT 23:59",
            device_text::StartingEraseProcessText("E:", "23:59"));
}

}  // namespace

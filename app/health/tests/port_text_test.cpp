// The port fields' reading: the whole text as a 64-bit decimal integer, then the TCP range;
// and the other machine's name without the blanks around it.
#include <gtest/gtest.h>

#include "health/ForwardsSheet.h"
#include "health/PortText.h"

using namespace vl::app;

namespace {

struct PortCase {
  const char* text;
  std::optional<int64_t> number;
  std::optional<int> port;
};

TEST(PortText, ReadsTheWholeTextAsADecimalIntegerThenChecksTheRange) {
  const PortCase cases[] = {
      {"5432", 5432, 5432},
      {"+80", 80, 80},
      {"1", 1, 1},
      {"65535", 65535, 65535},
      {"00022", 22, 22},
      {"0", 0, std::nullopt},
      {"-0", 0, std::nullopt},
      {"-1", -1, std::nullopt},
      {"65536", 65536, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt},
      {" 80", std::nullopt, std::nullopt},
      {"80 ", std::nullopt, std::nullopt},
      {"8 0", std::nullopt, std::nullopt},
      {"80a", std::nullopt, std::nullopt},
      {"0x50", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"80.0", std::nullopt, std::nullopt},
      {"1_000", std::nullopt, std::nullopt},
      {"\xd9\xa8\xd9\xa0", std::nullopt, std::nullopt},  // Arabic-Indic digits: not decimal digits here
      {"\xef\xbc\x98\xef\xbc\x90", std::nullopt, std::nullopt},  // full-width digits
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(parsePortText(text), c.number);
    EXPECT_EQ(portInRange(text), c.port);
  }
  EXPECT_EQ(portProblemText(), QStringLiteral("Enter a port between 1 and 65535."));
}

TEST(PortText, TheOtherMachineLosesTabsAndSpaceSeparatorsAtItsEndsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"db.lan", "db.lan"},
      {"  db.lan\t", "db.lan"},
      {"\xc2\xa0" "db\xe3\x80\x80", "db"},  // no-break and ideographic spaces
      {"\xe2\x80\x83" "a b\xe2\x80\x8a", "a b"},  // em and hair spaces; the inner one stays
      {"\ndb\n", "\ndb\n"},  // line breaks are not in the set
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(ForwardsSheet::trimHost(QString::fromUtf8(in)), QString::fromUtf8(out));
  }
}

}  // namespace

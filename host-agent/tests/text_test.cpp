// Text in the byte forms the app and our peers compare: quoting, trimming, error wording.
#include <gtest/gtest.h>

#include <cerrno>

#include "text.h"

using vlhost::quote;

TEST(Quote, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"foo", "\"foo\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\a\b\f\v", "\"\\n\\r\\t\\a\\b\\f\\v\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\x01\\x1f\\x7f\""},
      {std::string("\0", 1), "\"\\x00\""},
      {"h\xc3\xa9llo \xe2\x82\xac", "\"h\xc3\xa9llo \xe2\x82\xac\""},  // printable non-ASCII stays
      {"\xff" "a\xc3", "\"\\xffa\\xc3\""},                            // invalid UTF-8 byte by byte
      {"\xc2\x85|\xc2\xa0|\xe2\x80\xa8|\xef\xbb\xbf", "\"\\u0085|\\u00a0|\\u2028|\\ufeff\""},
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Text, TrimAndSanitize) {
  EXPECT_EQ(vlhost::trim(" \t\xc2\xa0x y\r\n\xe3\x80\x80"), "x y");
  EXPECT_EQ(vlhost::trim("\xff "), "\xff");
  EXPECT_EQ(vlhost::sanitizeUTF8("a\xff\xfe" "b\xc3"), "a?b?");
  EXPECT_EQ(vlhost::errText(ENOENT), "no such file or directory");
}

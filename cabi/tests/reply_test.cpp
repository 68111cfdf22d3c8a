/*
 * Fixes the exact bytes of the replies. Strings are escaped so that the output is valid JSON even
 * when the input is broken UTF-8, and a Reply collects named values and writes them as one compact
 * object. Its own keys come out sorted, while the records inside keep their field order. At the
 * end release hands the text over as a C heap buffer.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "reply.h"

using namespace vl;
using namespace vl::cabi;

TEST(ReplyWriter, StringEscapes) {
  struct Case {
    // The length is part of the input: the control character row passes 4 to keep its leading NUL.
    // One literal is split before the b, which would otherwise be read as part of the hex escape.
    std::string in;
    std::string want;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"<a href=x>&</a>", R"("\u003ca href=x\u003e\u0026\u003c/a\u003e")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // invalid UTF-8: one U+FFFD per byte that starts no valid sequence
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},                          // cut short at the end
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},          // overlong
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // above U+10FFFF
      {"\xe2\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"", R"("")"},
  };
  for (auto& c : cases) {
    std::string out;
    writeJsonString(out, c.in);
    // Broken UTF-8 is replaced byte by byte: e2 80 lacks its third byte, so two U+FFFD come out,
    // not one.
    EXPECT_EQ(out, c.want) << c.in;
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
  }
}

TEST(ReplyWriter, SortedCompactWithRecordsInFieldOrder) {
  HostKeyInfo hk{"ssh-ed25519", "SHA256:abc", "AAAA", true};
  // Though hostKey is added first, conn is written first, as c sorts before h.
  EXPECT_EQ(Reply::success().add("hostKey", hk).add("conn", int64_t(1)).json(),
            R"({"conn":1,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAA","pinned":true},"ok":true})");
  EXPECT_EQ(Reply::success().add("stdout", std::string("o")).add("stderr", std::string("e")).add("exitCode", int64_t(-3)).json(),
            R"({"exitCode":-3,"ok":true,"stderr":"e","stdout":"o"})");
  EXPECT_EQ(Reply::failure("hostkey_mismatch", "x<y").add("hostKey", HostKeyInfo{}).json(),
            R"({"code":"hostkey_mismatch","error":"x\u003cy","hostKey":{"type":"","fingerprint":"","key":"","pinned":false},"ok":false})");
  EXPECT_EQ(Reply::failure("no_conn", "connection is closed").json(),
            R"({"code":"no_conn","error":"connection is closed","ok":false})");

  TailnetStatus bare{false, "Stopped", "", {}};
  // An empty authURL or ips is left out, unlike the empty fields of HostKeyInfo above, which are
  // written.
  EXPECT_EQ(Reply::success().add("status", bare).json(), R"({"ok":true,"status":{"running":false,"state":"Stopped"}})");
  TailnetStatus full{true, "Running", "https://login/x", {"100.64.0.1", "fd7a::1"}};
  EXPECT_EQ(Reply::success().add("status", full).json(),
            R"({"ok":true,"status":{"running":true,"state":"Running","authURL":"https://login/x","ips":["100.64.0.1","fd7a::1"]}})");
  EXPECT_EQ(Reply::success().add("offered", false).add("localPort", int64_t(8080)).add("forward", int64_t(3)).json(),
            R"({"forward":3,"localPort":8080,"offered":false,"ok":true})");
}

TEST(ReplyWriter, HeapTextHasNoTrailingNewline) {
  char* p = Reply::success().add("line", std::string("a\n")).release();
  ASSERT_NE(p, nullptr);
  // The newline inside the value appears as an escape, and the text ends at the closing brace.
  EXPECT_STREQ(p, R"({"line":"a\n","ok":true})");
  // Only memory from the malloc family may go to std::free, so release must not allocate with new.
  std::free(p);
}

// Reply lines that no record may accept: each is one decoding error, never a crash or a
// half-read record.
#include <gtest/gtest.h>

#include <string>

#include "link/ChatRecords.h"
#include "link/FileRecords.h"
#include "link/HealthRecords.h"
#include "link/InfoRecords.h"
#include "link/ReplyReading.h"

using namespace vl::app;

namespace {

// True means that decodeReply threw a DecodeError. A different exception is not caught here and
// fails the test by itself, and a line that decodes gives false.
template <typename T>
bool fails(const std::string& line) {
  try {
    decodeReply<T>(line);
  } catch (const DecodeError&) {
    return true;
  }
  return false;
}

// The well-formed line from which most cases are made by one change. The change has to be the
// single thing wrong with the line.
const std::string kRepos = R"({"agents":[],"ok":true,"repos":[{"path":"/a","branch":"main","dirty":1}],"sessions":["s"]})";

// Swaps the first occurrence. If the text is not found, the expectation names it and
// std::string::replace then throws std::out_of_range, so a case cannot pass by testing the
// unchanged line.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

}  // namespace

TEST(LinkBadReplies, MalformedLinesFailAsAWhole) {
  // The base line must decode, or the cases below would fail for a reason of their own.
  ASSERT_FALSE(fails<HelperRepos>(kRepos));
  struct Case {
    const char* what;
    std::string line;
  };
  // The three bounds sit one step outside int64: 2^64, 2^63 (the largest value is 2^63 - 1) and
  // -2^63 - 1. The deep nestings would overflow the stack of a parser that recurses without a
  // limit.
  const Case cases[] = {
      {"nothing", ""},
      {"not JSON", "ok"},
      {"an array", "[]"},
      {"null", "null"},
      {"a failure line", R"({"ok":false,"code":"usage","error":"bad"})"},
      {"cut short", kRepos.substr(0, kRepos.size() - 1)},
      {"a second value after it", kRepos + " {}"},
      {"a byte that is no UTF-8", replaced(kRepos, "\"s\"", "\"s\xff\"")},
      {"an overlong UTF-8 form", replaced(kRepos, "\"s\"", "\"\xc0\xaf\"")},
      {"an encoded surrogate", replaced(kRepos, "\"s\"", "\"\xed\xa0\x80\"")},
      {"a lone escaped surrogate", replaced(kRepos, "\"s\"", R"("\ud800")")},
      {"a key that is no UTF-8", replaced(kRepos, "\"ok\"", "\"o\xfe\"")},
      {"a key twice", replaced(kRepos, "\"ok\":true", R"("repos":[],"ok":true)")},
      {"a key twice in a nested record", replaced(kRepos, "\"dirty\":1", R"("dirty":1,"dirty":2)")},
      {"an unknown key twice", replaced(kRepos, "\"ok\":true", R"("x":1,"ok":true,"x":1)")},
      {"dirty beyond 64 bits", replaced(kRepos, "\"dirty\":1", R"("dirty":18446744073709551616)")},
      {"dirty at 2^63", replaced(kRepos, "\"dirty\":1", R"("dirty":9223372036854775808)")},
      {"dirty below -2^63", replaced(kRepos, "\"dirty\":1", R"("dirty":-9223372036854775809)")},
      {"dirty far beyond a double", replaced(kRepos, "\"dirty\":1", R"("dirty":1e400)")},
      {"sessions nested deep", replaced(kRepos, "[\"s\"]", std::string(100'000, '[') + std::string(100'000, ']'))},
      {"an unknown key nested deep", replaced(kRepos, "\"ok\":true", "\"x\":" + std::string(1'000'000, '['))},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(fails<HelperRepos>(c.line)) << c.what;
  }
  // the same duplicate a vault record would hold
  EXPECT_TRUE(fails<ToolInfo>(R"({"path":"/usr/bin/git","path":"/tmp/git"})"));
  // keys that differ only in case are two keys
  EXPECT_FALSE(fails<ToolInfo>(R"({"path":"/usr/bin/git","Path":"/tmp/git"})"));
}

TEST(LinkBadReplies, FiftyMegabyteReplies) {
#if defined(__SANITIZE_ADDRESS__)
  // Under ASan these 150 MB of parsing take longer than the test's time limit; the plain
  // build runs them.
  GTEST_SKIP() << "too slow under the address sanitizer";
#endif
  // 52,428,800 characters, held in one string value.
  const std::string text(50 * 1024 * 1024, 'a');
  const std::string line = R"({"messages":[{"role":"assistant","text":")" + text + R"("}],"truncated":false})";
  const HelperChatMessages m = decodeReply<HelperChatMessages>(line);
  ASSERT_EQ(m.messages.size(), 1);
  EXPECT_EQ(m.messages[0].text.size(), static_cast<qsizetype>(text.size()));
  // Without its last two characters the line ends in "fals", so the error comes after all of the
  // text has been read.
  EXPECT_TRUE(fails<HelperChatMessages>(line.substr(0, line.size() - 2)));
  // Drops the closing brace, adds a comma and appends the line without its opening brace. The
  // result is one object of about 100 MB with "messages" and "truncated" twice.
  EXPECT_TRUE(fails<HelperChatMessages>(line.substr(0, line.size() - 1) + "," + line.substr(1)));

  // a long list whose very last element is bad
  std::string entries = R"({"entries":[)";
  // The comma at the end lets the copies join up and the bad element follow directly.
  const std::string entry = R"({"name":"file","dir":false,"size":1,"mtime":2},)";
  for (int i = 0; i < 100'000; ++i) entries += entry;
  const std::string bad = entries + R"({"name":"file","dir":0,"size":1,"mtime":2}]})";
  const Json reply = parseJson(bad);
  // The text is valid JSON, so parseJson accepts it. The error is the last "dir", a number where a
  // bool belongs, and the 100,000 good entries before it must not be returned.
  EXPECT_THROW(readRecords<RemoteEntry>(reply["entries"], "entries"), DecodeError);
}

// Reading conversation logs: text extraction, titles, markdown flattening,
// the head and tail windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "chatlog.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace vlhost;

namespace {

std::string userLine(const std::string& text, const std::string& cwd = "/p") {
  nlohmann::json j = {{"type", "user"}, {"cwd", cwd}, {"message", {{"role", "user"}, {"content", text}}}};
  return j.dump();
}
std::string assistantLine(const std::string& text) {
  nlohmann::json j = {{"type", "assistant"},
                      {"message", {{"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}}}};
  return j.dump();
}

struct TempFile {
  vltest::TempDir dir{"vlchatlog"};
  fs::path path = dir.file("chat.jsonl");
  explicit TempFile(const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
  int64_t size() const { return static_cast<int64_t>(fs::file_size(path)); }
};

}  // namespace

TEST(ChatText, ContentForms) {
  using nlohmann::json;
  struct Case {
    json message;
    std::string want;
  } cases[] = {
      {{{"content", "  hello \n"}}, "hello"},
      {{{"content", json::array({{{"type", "text"}, {"text", " a "}}, {{"type", "image"}}, {{"type", "text"}, {"text", "b"}}})}},
       "a\n\nb"},
      {{{"content", json::array({{{"type", "tool_use"}, {"text", "x"}}})}}, ""},
      {{{"content", json::array({{{"type", "text"}, {"text", 5}}})}}, ""},  // wrong type spoils the whole array
      {{{"content", 42}}, ""},
      {{{"role", "user"}}, ""},
      {json("just a string"), ""},
      {json(nullptr), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chatText(c.message), c.want) << c.message.dump();
}

TEST(ChatText, MachineTextAndTitles) {
  for (const char* t : {"", "<command-name>", "Caveat: x", "[Request interrupted by user]",
                        "This session is being continued from a previous conversation that ran out"})
    EXPECT_TRUE(machineText(t)) << t;
  for (const char* t : {" <x", "caveat: x", "hello"}) EXPECT_FALSE(machineText(t)) << t;

  std::string s90(90, 'x'), s95(95, 'y');
  EXPECT_EQ(chatTitle(s90), s90);
  EXPECT_EQ(chatTitle(s95), std::string(90, 'y') + "\u2026");
  EXPECT_EQ(chatTitle("  a\n\nb\tc  "), "a b c");
  // code points, not bytes
  std::string wide;
  for (int i = 0; i < 91; ++i) wide += "\u00e9";
  std::string want;
  for (int i = 0; i < 90; ++i) want += "\u00e9";
  EXPECT_EQ(chatTitle(wide), want + "\u2026");
}

TEST(ChatText, PlainText) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"## Fix the **login** page", "Fix the login page"},
      {"see [guide](docs/guide.md) and ![logo](a.png)", "see guide and logo"},
      {"- one\n  * two\n> quoted\n12. twelve", "one\ntwo\nquoted\ntwelve"},
      {"`code` ``more`` ~~gone~~ __b__ *single* _single_", "code more gone b *single* _single_"},
  };
  for (const auto& c : cases) EXPECT_EQ(plainText(c.in), c.want) << c.in;
}

TEST(ChatText, ProjectKeyIdsAndTimes) {
  EXPECT_EQ(projectKey("/home/ann/my.app"), "-home-ann-my-app");
  EXPECT_EQ(projectKey("/h/caf\u00e9"), "-h-caf-");
  EXPECT_TRUE(validChatId("abcd-1234"));
  EXPECT_FALSE(validChatId("short"));
  EXPECT_FALSE(validChatId(std::string(65, 'a')));
  EXPECT_FALSE(validChatId("abcd_1234"));

  EXPECT_EQ(parseRfc3339("1970-01-01T00:00:10Z"), 10);
  EXPECT_EQ(parseRfc3339("2024-02-29T12:00:00.123456+02:00"), 1709200800);
  EXPECT_EQ(parseRfc3339("2024-01-01T00:00:00-01:30"), 1704072600);
  EXPECT_FALSE(parseRfc3339("2024-01-01 00:00:00Z"));
  EXPECT_FALSE(parseRfc3339("2023-02-29T00:00:00Z"));
  EXPECT_FALSE(parseRfc3339("yesterday"));
}

TEST(ChatLog, LineParsingSkipsWrongTypes) {
  ChatLine l;
  EXPECT_TRUE(parseChatLine(R"({"type":"user","cwd":"/x","isMeta":null,"extra":[1]})", l));
  EXPECT_EQ(l.cwd, "/x");
  EXPECT_FALSE(parseChatLine(R"({"type":"user","cwd":7})", l));
  EXPECT_FALSE(parseChatLine(R"({"type":"user","isSidechain":"yes"})", l));
  EXPECT_FALSE(parseChatLine("[1,2]", l));
  EXPECT_FALSE(parseChatLine("not json", l));
  // invalid UTF-8 inside a string does not lose the line
  EXPECT_TRUE(parseChatLine("{\"type\":\"user\",\"cwd\":\"/a\xff\"}", l));
  EXPECT_EQ(l.cwd, "/a\xEF\xBF\xBD");
}

TEST(ChatLog, HeadTakesFirstPersonTextAndTitles) {
  std::string log;
  log += R"({"type":"summary"})" "\n";
  log += userLine("<command-name>/clear</command-name>", "/proj") + "\n";
  log += R"({"type":"user","isMeta":true,"message":{"content":"meta words"}})" "\n";
  log += R"({"type":"ai-title","aiTitle":"First AI"})" "\n";
  log += R"({"type":"ai-title","aiTitle":"Second AI"})" "\n";
  log += "garbage line\n";
  log += userLine("Fix the\nlogin page") + "\n";
  log += R"({"type":"custom-title","customTitle":"Mine"})" "\n";
  TempFile f(log);
  ChatHead h = chatHead(f.path);
  EXPECT_EQ(h.folder, "/proj");
  EXPECT_EQ(h.first, "Fix the login page");
  EXPECT_EQ(h.title, "Mine");  // a custom title wins over AI titles in the head

  TempFile aiOnly(R"({"type":"ai-title","aiTitle":"First AI"})" "\n" R"({"type":"ai-title","aiTitle":"Second AI"})");
  EXPECT_EQ(chatHead(aiOnly.path).title, "First AI");

  // no person's text within the first 400 lines
  std::string many;
  for (int i = 0; i < 400; ++i) many += userLine("<x>") + "\n";
  many += userLine("too late") + "\n";
  TempFile late(many);
  EXPECT_EQ(chatHead(late.path).first, "");

  // a line longer than the read buffer is still read whole
  TempFile longLine(userLine(std::string(3 << 20, 'q')) + "\n");
  EXPECT_EQ(chatHead(longLine.path).first, std::string(90, 'q') + "\u2026");
}

TEST(ChatLog, TailWindowNameAndLast) {
  std::string log;
  log += R"({"type":"custom-title","customTitle":"Old name"})" "\n";
  log += std::string(200000, ' ') + "\n";  // pushes the old custom title out of the window
  log += R"({"type":"ai-title","aiTitle":"AI one"})" "\n";
  log += R"({"type":"ai-title","aiTitle":"AI two"})" "\n";
  log += userLine("## question **here**") + "\n";
  log += assistantLine("the answer") + "\n";
  log += R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}]}})";  // no text, no last line feed
  TempFile f(log);
  ChatTail t = chatTail(f.path, f.size());
  EXPECT_EQ(t.name, "AI two");
  EXPECT_EQ(t.last, "the answer");
  EXPECT_FALSE(t.mine);

  TempFile small(userLine("hi **you**") + "\n" + R"({"type":"custom-title","customTitle":"Named"})" "\n" +
                 R"({"type":"ai-title","aiTitle":"Later AI"})" "\n");
  ChatTail s = chatTail(small.path, small.size());
  EXPECT_EQ(s.name, "Named");
  EXPECT_EQ(s.last, "hi you");
  EXPECT_TRUE(s.mine);

  // a window that starts inside a line drops the cut piece
  std::string cut = userLine(std::string(140000, 'z')) + "\n" + userLine("whole") + "\n";
  TempFile c(cut);
  EXPECT_EQ(chatTail(c.path, c.size()).last, "whole");
}

TEST(ChatLog, ModelIsTheLastClaudeName) {
  std::string log = R"({"message":{"model":"claude-opus-4"}})" "\n" R"({"message":{"model":"gpt-5"}})" "\n" +
                    std::string("{\"message\":{\"model\":\"claude-sonnet-4-5[1m]\"}}\xff\n");
  TempFile f(log);
  EXPECT_EQ(chatModelOfLog(f.path), "claude-sonnet-4-5[1m]");
  TempFile none(R"({"message":{"model":"gpt-5"}})");
  EXPECT_EQ(chatModelOfLog(none.path), "");
}

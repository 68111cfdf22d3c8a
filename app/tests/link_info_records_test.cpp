// The replies of "info", "repos", "chats list" and "chats read", and the chat record.
#include <gtest/gtest.h>

#include <QSet>

#include "LinkRecordTesting.h"
#include "link/ChatRecords.h"
#include "link/InfoRecords.h"

using namespace vl::app;
using linktest::Field;
using linktest::Kind;

namespace {

const std::string kInfo =
    R"({"arch":"amd64","home":"/home/ops","host":"web1","ok":true,"os":"linux",)"
    R"("signedIn":{"claude":true,"codex":false},"storedKeys":["OPENAI_API_KEY","ANTHROPIC_API_KEY"],)"
    R"~("tools":{"claude":{"path":"/home/ops/.local/bin/claude","version":"2.0.1 (Claude Code)"},"git":{"path":"/usr/bin/git"}},)~"
    R"("version":"0.6.1"})";
const std::string kTool = R"~({"path":"/home/ops/.local/bin/claude","version":"2.0.1 (Claude Code)"})~";
const std::string kAgent = R"({"id":"a1","status":"working","dir":"/home/ops/app","pid":4242,"provider":"claude","events":7})";
const std::string kRepo = R"({"path":"/home/ops/app","branch":"main","dirty":2})";
const std::string kRepos = R"({"agents":[)" + kAgent + R"(],"ok":true,"repos":[)" + kRepo + R"(],"sessions":["vl-app",""]})";
const std::string kChat =
    R"({"id":"5f0c7a2e-1b3d-4e5f-8a9b-0c1d2e3f4a5b","dir":"/home/ops/app","title":"Fix the build","name":"Build fix",)"
    R"("last":"Done.","lastMine":true,"updated":1765800000,"agent":"a1","status":"working"})";
const std::string kChats = R"({"chats":[)" + kChat + R"(],"ok":true})";
const std::string kMessage = R"({"role":"user","text":"hello\nthere","at":1765800000})";
const std::string kMessages = R"({"messages":[)" + kMessage + R"(],"model":"claude-sonnet-4","ok":true,"truncated":false})";

ChatInfo sampleChat() {
  return ChatInfo{QStringLiteral("5f0c7a2e-1b3d-4e5f-8a9b-0c1d2e3f4a5b"),
                  QStringLiteral("/home/ops/app"),
                  QStringLiteral("Fix the build"),
                  QStringLiteral("Build fix"),
                  QStringLiteral("Done."),
                  true,
                  1765800000,
                  QStringLiteral("a1"),
                  QStringLiteral("working")};
}

}  // namespace

TEST(LinkInfoRecords, EveryFieldByTheRules) {
  linktest::checkFields<HostInfo>(kInfo, {{"version", Kind::Text, true},
                                          {"os", Kind::Text, true},
                                          {"arch", Kind::Text, true},
                                          {"home", Kind::Text, true},
                                          {"tools", Kind::RecordMap, true},
                                          {"signedIn", Kind::BoolMap, true},
                                          {"storedKeys", Kind::Texts, false}});
  linktest::checkFields<ToolInfo>(kTool, {{"path", Kind::Text, true}, {"version", Kind::Text, false}});
  linktest::checkFields<AgentSummary>(kAgent, {{"id", Kind::Text, true}, {"status", Kind::Text, true}, {"dir", Kind::Text, true}});
  linktest::checkFields<HelperRepos::Repo>(kRepo, {{"path", Kind::Text, true}, {"branch", Kind::Text, true}, {"dirty", Kind::Integer, true}});
  linktest::checkFields<HelperRepos>(kRepos, {{"repos", Kind::Records, true}, {"sessions", Kind::Texts, true}, {"agents", Kind::Records, true}});
  linktest::checkFields<ChatInfo>(kChat, {{"id", Kind::Text, true},
                                          {"dir", Kind::Text, true},
                                          {"title", Kind::Text, true},
                                          {"name", Kind::Text, false},
                                          {"last", Kind::Text, false},
                                          {"lastMine", Kind::Bool, false},
                                          {"updated", Kind::Integer, true},
                                          {"agent", Kind::Text, false},
                                          {"status", Kind::Text, false}});
  linktest::checkFields<HelperChats>(kChats, {{"chats", Kind::Records, true}});
  linktest::checkFields<HelperChatMessages::Message>(kMessage, {{"role", Kind::Text, true}, {"text", Kind::Text, true}});
  linktest::checkFields<HelperChatMessages>(kMessages, {{"messages", Kind::Records, true},
                                                        {"truncated", Kind::Bool, true},
                                                        {"model", Kind::Text, false}});
}

TEST(LinkInfoRecords, InfoReadsIntoItsFields) {
  const HostInfo h = decodeReply<HostInfo>(kInfo);
  HostInfo want;
  want.version = QStringLiteral("0.6.1");
  want.os = QStringLiteral("linux");
  want.arch = QStringLiteral("amd64");
  want.home = QStringLiteral("/home/ops");
  want.tools.insert(QStringLiteral("claude"), ToolInfo{QStringLiteral("/home/ops/.local/bin/claude"), QStringLiteral("2.0.1 (Claude Code)")});
  want.tools.insert(QStringLiteral("git"), ToolInfo{QStringLiteral("/usr/bin/git"), std::nullopt});
  want.signedIn.insert(QStringLiteral("claude"), true);
  want.signedIn.insert(QStringLiteral("codex"), false);
  want.storedKeys = QStringList{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("ANTHROPIC_API_KEY")};
  EXPECT_TRUE(h == want);
  EXPECT_EQ(h.tools.value(QStringLiteral("git")).version, std::nullopt);

  // the order of the tools does not count, the order of the stored keys does
  Json j = parseJson(kInfo);
  j["tools"] = parseJson(R"~({"git":{"path":"/usr/bin/git"},"claude":{"version":"2.0.1 (Claude Code)","path":"/home/ops/.local/bin/claude"}})~");
  EXPECT_TRUE(HostInfo::fromJson(j) == h);
  j["storedKeys"] = Json::array({"ANTHROPIC_API_KEY", "OPENAI_API_KEY"});
  EXPECT_FALSE(HostInfo::fromJson(j) == h);
  // a tool with an empty path reaches the record as it is
  j["tools"] = parseJson(R"({"codex":{"path":""}})");
  EXPECT_EQ(HostInfo::fromJson(j).tools.value(QStringLiteral("codex")).path, QString(""));
}

TEST(LinkInfoRecords, ReposChatsAndMessagesReadIntoTheirFields) {
  const HelperRepos r = decodeReply<HelperRepos>(kRepos);
  ASSERT_EQ(r.repos.size(), 1);
  EXPECT_EQ(r.repos[0].path, QStringLiteral("/home/ops/app"));
  EXPECT_EQ(r.repos[0].branch, QStringLiteral("main"));
  EXPECT_EQ(r.repos[0].dirty, 2);
  EXPECT_EQ(r.sessions, (QStringList{QStringLiteral("vl-app"), QString("")}));
  ASSERT_EQ(r.agents.size(), 1);
  EXPECT_EQ(r.agents[0].id, QStringLiteral("a1"));
  EXPECT_EQ(r.agents[0].status, QStringLiteral("working"));
  EXPECT_EQ(r.agents[0].dir, QStringLiteral("/home/ops/app"));
  EXPECT_TRUE(decodeReply<HelperRepos>(R"({"agents":[],"repos":[],"sessions":[]})").repos.isEmpty());

  const HelperChats c = decodeReply<HelperChats>(kChats);
  ASSERT_EQ(c.chats.size(), 1);
  EXPECT_TRUE(c.chats[0] == sampleChat());

  const HelperChatMessages m = decodeReply<HelperChatMessages>(kMessages);
  ASSERT_EQ(m.messages.size(), 1);
  EXPECT_EQ(m.messages[0].role, QStringLiteral("user"));
  EXPECT_EQ(m.messages[0].text, QStringLiteral("hello\nthere"));
  EXPECT_FALSE(m.truncated);
  EXPECT_EQ(m.model, QStringLiteral("claude-sonnet-4"));
  // the host agent sends an empty model when it knows none: an empty text, not a missing one
  EXPECT_EQ(decodeReply<HelperChatMessages>(R"({"messages":[],"model":"","truncated":true})").model, QString(""));
  EXPECT_EQ(decodeReply<HelperChatMessages>(R"({"messages":[],"truncated":true})").model, std::nullopt);
}

TEST(LinkInfoRecords, ChatsCompareAndHashOverAllNineFields) {
  // made field by field, as the chat search does
  const ChatInfo a = sampleChat();
  EXPECT_TRUE(ChatInfo::fromJson(parseJson(kChat)) == a);
  QSet<ChatInfo> set{a, sampleChat()};
  EXPECT_EQ(set.size(), 1);

  // the host agent leaves out what is empty or false; each of those is its own value
  const ChatInfo bare = decodeReply<ChatInfo>(R"({"id":"x","dir":"/d","title":"t","updated":0})");
  ChatInfo falseMine = bare;
  falseMine.lastMine = false;
  ChatInfo emptyName = bare;
  emptyName.name = QString("");
  for (const ChatInfo& other : {falseMine, emptyName}) {
    EXPECT_FALSE(other == bare);
    EXPECT_NE(qHash(other), qHash(bare));
    set.insert(other);
  }
  set.insert(bare);
  EXPECT_EQ(set.size(), 4);
  // negative times and empty texts reach the record unchanged
  const ChatInfo odd = decodeReply<ChatInfo>(R"({"id":"","dir":"","title":"","updated":-5,"status":""})");
  EXPECT_EQ(odd.updated, -5);
  EXPECT_EQ(odd.id, QString(""));
  EXPECT_EQ(odd.status, QString(""));
}

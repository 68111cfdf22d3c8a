// The parts of the This Computer test that read a chat, over a scripted session: the reply
// wait's pong and the chat line's descriptions.
#include <gtest/gtest.h>

#include "AgentSessionTesting.h"
#include "selftest/LocalTest.h"

using namespace vl::app;

namespace {

class LocalChatParts : public agenttest::SessionFixture {
 protected:
  void assistant(const std::string& text) {
    record({{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}});
  }
  void userInput(const std::string& text) {
    record({{"type", "vlhost"}, {"subtype", "input"}, {"line", {{"type", "user"}, {"message", {{"content", text}}}}}});
  }
};

TEST_F(LocalChatParts, AnyAssistantPongCountsFromTheFirstItemWhateverTheStatus) {
  record({{"type", "vlhost"}, {"subtype", "started"}});
  userInput("say pong");
  EXPECT_FALSE(SelfTest::repliedPong(*model));  // the user's own "pong" never counts
  assistant("Ping... pOnG");
  ASSERT_EQ(model->status(), AgentSessionStatus::working());
  EXPECT_TRUE(SelfTest::repliedPong(*model));
  // an earlier pong still counts after later turns without one
  userInput("again");
  assistant("no ball here");
  EXPECT_TRUE(SelfTest::repliedPong(*model));
}

TEST_F(LocalChatParts, ItemsShowKindAndTextCutTo60AndStatusesTheirCase) {
  record({{"type", "vlhost"}, {"subtype", "started"}});
  userInput("Reply with just the word pong. Do not use any tools. And some more words.");
  assistant("pong");
  ASSERT_EQ(model->items().size(), 2);
  const QString cut = SelfTest::describeItem(model->items()[0]);
  EXPECT_EQ(cut.toStdString(), "user Reply with just the word pong. Do not use any tools. An");
  EXPECT_EQ(cut.size(), SelfTest::kLocalItemChars);
  EXPECT_EQ(SelfTest::describeItem(model->items()[1]).toStdString(), "assistant pong");

  const struct {
    AgentSessionStatus status;
    const char* expected;
  } statuses[] = {
      {AgentSessionStatus::idle(), "idle"},
      {AgentSessionStatus::offline(), "offline"},
      {AgentSessionStatus::working(), "working"},
      {AgentSessionStatus::failed(QStringLiteral("No agent here.")), "failed(\"No agent here.\")"},
  };
  for (const auto& s : statuses) EXPECT_EQ(SelfTest::describeStatus(s.status).toStdString(), s.expected);
}

}  // namespace

// Command streams through SSHConnection over the real core against the test sshd.
#include <QCoreApplication>

#include <string>

#include <gtest/gtest.h>

#include "SshdSupport.h"

using namespace vl::app;
using bridgetest::Seen;

namespace {

class BridgeStreamOverSshd : public bridgetest::BridgeOverSshd {
 protected:
  ShellSession::Ptr openStream(const SSHConnection::Ptr& c, Seen& seen, const QString& command) {
    auto out = bridgetest::run(c->openStream(command, seen.onData(), seen.onClosed()));
    EXPECT_TRUE(out.value) << out.errorText();
    return out.value ? *out.value : nullptr;
  }
  // Handles whatever is still queued, so an end reported twice would show.
  static void drainEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
};

TEST_F(BridgeStreamOverSshd, DeliversEveryChunkInOrderThenOneEndOnTheGuiThread) {
  auto c = connect();
  ASSERT_TRUE(c);
  std::string expected;
  for (int i = 1; i <= 50000; ++i) expected += std::to_string(i) + "\n";
  Seen seen;
  // Enough output for many chunks, then an exit status of its own.
  auto s = openStream(c, seen, "seq 1 50000; exit 7");
  ASSERT_TRUE(s);
  EXPECT_GT(s->id(), 0);
  ASSERT_TRUE(seen.waitEnd());
  drainEvents();
  EXPECT_EQ(seen.data.toStdString(), expected);
  EXPECT_GT(seen.chunks.size(), 1u);
  ASSERT_EQ(seen.ends.size(), 1u);
  EXPECT_EQ(seen.ends[0].first, 7);
  EXPECT_FALSE(seen.offGui);
  EXPECT_FALSE(seen.dataAfterEnd);
  EXPECT_TRUE(s->ended());
}

TEST_F(BridgeStreamOverSshd, TenThousandWritesArriveInOrderAtCat) {
  auto c = connect();
  ASSERT_TRUE(c);
  Seen seen;
  auto s = openStream(c, seen, "cat");
  ASSERT_TRUE(s);
  std::string expected;
  for (int i = 0; i < 10000; ++i) {
    const std::string line = std::to_string(i) + "\n";
    expected += line;
    s->write(QByteArray::fromStdString(line));
  }
  // cat sends every line back as it reads it.
  ASSERT_TRUE(bridgetest::spinUntil([&] { return seen.data.size() >= qsizetype(expected.size()); }))
      << seen.data.size() << " of " << expected.size() << " bytes came back";
  EXPECT_EQ(seen.data.toStdString(), expected);
  EXPECT_TRUE(seen.ends.empty());

  s->close();
  ASSERT_TRUE(seen.waitEnd());
  // After the end, nothing reaches the core any more and no second end follows.
  s->write("late\n");
  s->close();
  s->writeQueue().waitIdle();
  drainEvents();
  EXPECT_EQ(seen.ends.size(), 1u);
  EXPECT_FALSE(seen.offGui);
  EXPECT_FALSE(seen.dataAfterEnd);
  EXPECT_EQ(seen.data.toStdString(), expected);
}

}  // namespace

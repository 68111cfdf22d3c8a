// The terminal model on a link whose connect step the test sets: its states and texts, the
// opening size, the retry schedule on a manual clock, and on This Computer a real
// pseudo-terminal with its exit texts.
#include <cstdlib>

#include <gtest/gtest.h>

#include "TerminalModelTesting.h"
#include "TestSupport.h"
#include "bridge/VLError.h"
#include "link/NotificationBus.h"
#include "sessions/TerminalSessionModel.h"
#include "store/Clock.h"

using namespace vl::app;
using bridgetest::spinUntil;
using Kind = TerminalSessionModel::Kind;
using terminaltest::FakeTerminalLink;

namespace {

// The model runs against a fake link and a clock that moves only by advance(), while the shells it
// opens are real. Waiting is therefore of two kinds: spinUntil for processes and connects,
// advance() for retry delays.
class TerminalModel : public ::testing::Test {
 protected:
  // The comparison runs before the addition, so only losses of this fixture's link are counted.
  // Using `context` as the receiver ends the connection when the fixture is destroyed, before the
  // captured `this` goes stale.
  void SetUp() override {
    QObject::connect(&NotificationBus::shared(), &NotificationBus::connectionLost, &context,
                     [this](HostLink* l) { drops += l == link.get(); });
  }

  // Over a recording surface, kept in `recorded`.
  std::unique_ptr<TerminalSessionModel> model(std::optional<QString> command) {
    // The raw pointer is taken before ownership moves into the model. It is usable only while that
    // surface lives, and each further call to model() points `recorded` at the newer one.
    auto surface = std::make_unique<RecordingTerminalSurface>();
    recorded = surface.get();
    return std::make_unique<TerminalSessionModel>(FakeTerminalLink::target(std::move(command)), link,
                                                  std::move(surface), &clock);
  }
  // The bytes are joined before decoding, because a feed may end in the middle of a UTF-8
  // sequence.
  QString output() const {
    QByteArray all;
    for (const QByteArray& b : recorded->feeds()) all += b;
    return QString::fromUtf8(all);
  }

  // The references below bind to members of this object, so it must stay declared before them:
  // members are initialised in declaration order.
  FakeTerminalLink fake;
  std::shared_ptr<HostLink>& link = fake.link;
  std::exception_ptr& failure = fake.failure;
  int& attempts = fake.attempts;
  RecordingTerminalSurface* recorded = nullptr;
  ManualClock clock;
  QObject context;
  int drops = 0;
};

TEST_F(TerminalModel, ExitTextsOfOneOffCommandsAndShells) {
  struct Case {
    std::optional<QString> command;
    QByteArray typed;
    QString text;
  };
  // A one-off command reports its exit code, 0 as "Finished" and 2 by number. A shell without a
  // command ends with "Session ended" even though it exits with 3.
  const Case cases[] = {
      {QStringLiteral("exit 0"), {}, QStringLiteral("Finished")},
      {QStringLiteral("exit 2"), {}, QStringLiteral("Stopped with an error (code 2)")},
      {std::nullopt, "exit 3\n", QStringLiteral("Session ended")},
  };
  for (const Case& c : cases) {
    auto m = model(c.command);
    m->send("dropped before the shell\n");
    m->start();
    // Waiting for "connected" could miss it, since "exit 0" may be over before the state is looked
    // at.
    ASSERT_TRUE(spinUntil([&] { return m->state().kind != Kind::connecting; })) << c.text.toStdString();
    if (!c.typed.isEmpty()) m->send(c.typed);
    ASSERT_TRUE(spinUntil([&] { return m->state().kind == Kind::ended; })) << c.text.toStdString();
    EXPECT_EQ(m->state().text, c.text);
    EXPECT_FALSE(m->lostConnection());
    EXPECT_EQ(m->shell(), nullptr);
  }
}

TEST_F(TerminalModel, OpensAtLeastTwentyByFiveAndPassesLaterSizesUnchanged) {
  // "stty size" prints rows before columns. The first read holds the second print back until the
  // new size has been reported, and the last read keeps the shell open for the repeated start().
  auto m = model(QStringLiteral("stty size; read x; stty size; read y"));
  // Ten columns by three rows is below the minimum in both directions, so the shell opens with "5
  // 20".
  recorded->report(10, 3);
  m->start();
  ASSERT_TRUE(spinUntil([&] { return output().contains(QStringLiteral("5 20")); })) << output().toStdString();
  // The same size is reported again and must still be passed on, because the shell was opened with
  // the raised one.
  recorded->report(10, 3);
  m->send("\n");
  ASSERT_TRUE(spinUntil([&] { return output().contains(QStringLiteral("3 10")); })) << output().toStdString();
  m->start();  // already connected: nothing
  EXPECT_EQ(attempts, 1);
}

TEST_F(TerminalModel, AnUntrustedHostFailsWithoutDropOrRetry) {
  failure = std::make_exception_ptr(LinkError::needsTrust());
  auto m = model(std::nullopt);
  m->start();
  ASSERT_TRUE(spinUntil([&] { return m->state().kind == Kind::failed; }));
  EXPECT_EQ(m->state().text, QStringLiteral("Confirm this host's identity first."));
  // Five minutes is longer than the longest retry delay of 30 seconds, so a retry that had been
  // scheduled would show up in `attempts`.
  clock.advance(std::chrono::minutes(5));
  QCoreApplication::processEvents();
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(drops, 0);
}

TEST_F(TerminalModel, ALostConnectionRetriesOnTheScheduleThenGivesUp) {
  auto m = model(QStringLiteral("sleep 600"));
  m->start();
  ASSERT_TRUE(spinUntil([&] { return m->state().kind == Kind::connected; }));
  // The model lets go of this shell when the connection drops, so a reference is kept to wait for
  // its end.
  const auto old = m->shell();

  // The failure is set before the loss is announced, so that each retry fails too.
  failure = std::make_exception_ptr(VLError::failed(QStringLiteral("error"), QStringLiteral("connection lost")));
  NotificationBus::shared().postConnectionLost(link.get());
  ASSERT_TRUE(spinUntil([&] { return m->state().kind == Kind::ended; }));
  EXPECT_EQ(m->state().text, QStringLiteral("Reconnecting"));
  EXPECT_TRUE(m->lostConnection());
  // the closed shell's report is of an older epoch
  ASSERT_TRUE(spinUntil([&] { return old->ended(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(m->state().text, QStringLiteral("Reconnecting"));

  // Each delay is 1.7 times the one before, in whole milliseconds and capped at 30 seconds. The
  // fifth is 1.7 to the fifth power, 14.19857 s, hence 14199; the seventh would be about 41 s and
  // is capped.
  const int delaysMs[] = {1700, 2890, 4913, 8352, 14199, 24138, 30000, 30000, 30000, 30000};
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i + 1);
    // One millisecond short of the delay nothing may happen yet. The attempts are then the first
    // connect plus the i retries already made.
    clock.advance(std::chrono::milliseconds(delaysMs[i] - 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(attempts, 1 + i);
    clock.advance(std::chrono::milliseconds(1));
    // Both conditions are needed: the attempt is counted when the connect begins, but the clock
    // may move on only after its failure has been handled.
    ASSERT_TRUE(spinUntil([&] { return attempts == 2 + i && m->state().kind == Kind::ended; }));
    // The count is already 1 after the loss itself, so it reads 2 after the first failed retry and
    // stops at 10.
    EXPECT_EQ(m->retries(), std::min(i + 2, 10));
  }
  EXPECT_EQ(m->state().text, QStringLiteral("Connection lost"));
  clock.advance(std::chrono::minutes(5));
  QCoreApplication::processEvents();
  EXPECT_EQ(attempts, 11);

  // a network change starts over with a fresh count and succeeds
  failure = nullptr;
  // Even after giving up, the model still listens for this signal and connects without the clock
  // being moved.
  NotificationBus::shared().postNetworkChanged();
  ASSERT_TRUE(spinUntil([&] { return m->state().kind == Kind::connected; }));
  EXPECT_EQ(m->retries(), 0);
  EXPECT_FALSE(m->lostConnection());
  m->shell()->close();
}

TEST_F(TerminalModel, CloseEndsTheSessionForGoodAlsoDuringTheConnect) {
  // an open shell: closed once, its end changes nothing, and nothing starts again
  auto m = model(QStringLiteral("echo up; exec sleep 600"));
  m->start();
  ASSERT_TRUE(spinUntil([&] { return m->state().kind == Kind::connected; }));
  ShellSession::Ptr shell = m->shell();
  m->close();
  EXPECT_EQ(m->shell(), nullptr);
  EXPECT_TRUE(m->closed());
  ASSERT_TRUE(spinUntil([&] { return shell->ended(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(m->state().text, QStringLiteral("Session ended"));
  m->start();
  EXPECT_EQ(m->state().kind, Kind::ended);
  EXPECT_EQ(attempts, 1);

  // closed while the link still connects: no shell opens once it has
  link->dropConnection();
  // The connect step is held open so that close() arrives in the middle of it. The second attempt
  // shows that it has begun.
  fake.hold = true;
  auto waiting = model(QStringLiteral("echo up; exec sleep 600"));
  waiting->start();
  ASSERT_TRUE(spinUntil([&] { return attempts == 2; }));
  waiting->close();
  fake.hold = false;
  ASSERT_TRUE(spinUntil([&] { return !link->connecting(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(waiting->shell(), nullptr);
  EXPECT_EQ(waiting->state().kind, Kind::ended);
  // `recorded` is now the surface of the waiting model, and a shell opened by mistake would have
  // written "up" to it.
  EXPECT_TRUE(recorded->feeds().empty());
}

TEST_F(TerminalModel, TheRegistryKeepsOneIdleModelPerTarget) {
  SessionRegistry registry{SessionModelFactory{
      nullptr, TerminalSessionModel::forRegistry([] { return std::make_unique<RecordingTerminalSurface>(); })}};
  SessionTarget t;
  t.name = QStringLiteral("t");
  // Asking again for the same target and link must return this same object. Creating it opens
  // nothing, which the idle state and the zero attempts show.
  const auto first = registry.terminalSession(t, link);
  auto* m = dynamic_cast<TerminalSessionModel*>(first.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->state().kind, Kind::idle);
  EXPECT_EQ(registry.terminalSession(t, link), first);
  EXPECT_EQ(attempts, 0);
}

TEST(ConnectionEnds, OnlyTheCoresEndOfConnectionFailuresDropIt) {
  struct Case {
    const char* code;
    const char* message;
    bool ends;
  };
  // The code "no_conn" is enough whatever the message says. With "error" the message decides, and
  // its case matters. A refused channel leaves the connection itself in use, so it must not count
  // as a loss.
  const Case cases[] = {
      {"no_conn", "whatever", true},
      {"error", "connection lost", true},
      {"error", "connection closed", true},
      {"error", "keepalive: the server stopped answering", true},
      {"error", "channel open failed: administratively prohibited: open failed", false},
      {"error", "Connection lost", false},
      {"timeout", "connection lost soon", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(endsConnection(VLError::failed(QString::fromUtf8(c.code), QString::fromUtf8(c.message))), c.ends)
        << c.code << " " << c.message;
}

}  // namespace

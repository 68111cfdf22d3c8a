// Terminal models over the test sshd: three terminals of one server reconnect together when
// the connection dies, and a fourth beyond the server's session limit fails alone.
#include <signal.h>

#include <fstream>
#include <sstream>

#include "HelperSshdSupport.h"
#include "link/NotificationBus.h"
#include "sessions/TerminalSessionModel.h"
#include "store/Clock.h"

using namespace vl::app;
using helpertest::HelperOverSshd;
using Kind = TerminalSessionModel::Kind;
using bridgetest::spinUntil;

namespace {

// Runs several terminal models over one shared host link to a server that allows three sessions
// per connection, and checks their states after a fault. open() starts a model and keeps it in
// models; the tests then spin until state() shows the outcome of real network events, and advance
// the manual clock to let retries come due. Connections are cut from outside by killing the sshd
// processes found through /proc. drops counts the losses reported for this link.
class TerminalsOverSshd : public HelperOverSshd {
 protected:
  void SetUp() override {
    matchLines = {"  MaxSessions 3"};
    HelperOverSshd::SetUp();
    // The base setup may skip or fail and still return here, so nothing below may run before this
    // check.
    if (IsSkipped() || HasFatalFailure()) return;
    // The empty deleter leaves the link with its present owner; a plain shared_ptr would delete it
    // a second time.
    shared = std::shared_ptr<HostLink>(link.get(), [](HostLink*) {});
    // context is the receiver, so the connection ends with the fixture although the bus is shared.
    QObject::connect(&NotificationBus::shared(), &NotificationBus::connectionLost, &context,
                     [this](HostLink* l) { drops += l == link.get(); });
  }
  void TearDown() override {
    // The models go before the base teardown because shared does not keep the link alive for them.
    for (auto& m : models)
      if (m->shell()) m->shell()->close();
    models.clear();
    HelperOverSshd::TearDown();
  }
  TerminalSessionModel& open(const QString& name) {
    SessionTarget t;
    t.name = name;
    t.commandOverride = QStringLiteral("echo up; exec sleep 600");
    models.push_back(
        std::make_unique<TerminalSessionModel>(t, shared, std::make_unique<RecordingTerminalSurface>(), &clock));
    models.back()->start();
    return *models.back();
  }
  bool allConnected(size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (models[i]->state().kind != Kind::connected) return false;
    return true;
  }
  // A process that is already gone has no such file, so the read fails at once and the list is
  // empty.
  static std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
  }
  // The listener's connection processes and everything below them (the unprivileged child
  // holds the socket).
  std::vector<pid_t> sshdChildren() {
    std::vector<pid_t> out = childrenOf(sshd->pid());
    // The list grows while it is walked, level by level. The index stays valid when push_back
    // moves the storage, which an iterator would not. The listener's own pid is not in the list,
    // so it survives the kill and can take the new connections.
    for (size_t i = 0; i < out.size(); ++i)
      for (pid_t p : childrenOf(out[i])) out.push_back(p);
    return out;
  }

  std::shared_ptr<HostLink> shared;
  ManualClock clock;
  QObject context;
  int drops = 0;
  std::vector<std::unique_ptr<TerminalSessionModel>> models;
};

TEST_F(TerminalsOverSshd, AFourthTerminalBeyondTheLimitFailsAloneAndALostConnectionReconnectsAll) {
  for (const char* n : {"t1", "t2", "t3"}) open(QString::fromLatin1(n));
  ASSERT_TRUE(spinUntil([&] { return allConnected(3); }));

  TerminalSessionModel& fourth = open(QStringLiteral("t4"));
  ASSERT_TRUE(spinUntil([&] { return fourth.state().kind == Kind::failed; }));
  EXPECT_FALSE(fourth.state().text.isEmpty());
  QCoreApplication::processEvents();
  EXPECT_TRUE(allConnected(3));
  EXPECT_EQ(drops, 0);
  // Destroys the failed model, so the loops below see just the three connected ones. fourth
  // dangles from here on.
  models.pop_back();

  const auto children = sshdChildren();
  ASSERT_FALSE(children.empty());
  // These pointers keep the old shells reachable, so that ended() can still be asked once their
  // models have moved on.
  std::vector<ShellSession::Ptr> old;
  for (auto& m : models) old.push_back(m->shell());
  for (pid_t p : children) ::kill(p, SIGKILL);
  ASSERT_TRUE(spinUntil([&] {
    for (auto& m : models)
      if (m->state().kind != Kind::ended || m->state().text != QStringLiteral("Reconnecting")) return false;
    return true;
  })) << models[0]->state().text.toStdString();
  // the old shells' closed reports, once in, change nothing
  ASSERT_TRUE(spinUntil([&] {
    for (auto& s : old)
      if (!s->ended()) return false;
    return true;
  }));
  QCoreApplication::processEvents();
  for (auto& m : models) EXPECT_EQ(m->state().text, QStringLiteral("Reconnecting"));

  // Each pass moves manual time by 500 ms and lets the event loop carry the real reconnects.
  ASSERT_TRUE(spinUntil([&] {
    clock.advance(std::chrono::milliseconds(500));
    return allConnected(3);
  }));
  for (auto& m : models) {
    EXPECT_NE(m->shell(), nullptr);
    EXPECT_FALSE(m->lostConnection());
  }
}

TEST_F(TerminalsOverSshd, WithSshdStoppedTheRetriesRunOut) {
  TerminalSessionModel& m = open(QStringLiteral("t1"));
  ASSERT_TRUE(spinUntil([&] { return m.state().kind == Kind::connected; }));
  // Collected before the stop: once the listener has exited, its children can no longer be found
  // through its pid.
  const auto children = sshdChildren();
  sshd->stop();
  for (pid_t p : children) ::kill(p, SIGKILL);
  ASSERT_TRUE(spinUntil([&] {
    if (m.state().kind == Kind::ended && m.state().text == QStringLiteral("Connection lost")) return true;
    clock.advance(std::chrono::seconds(1));
    return false;
  }, 240000));
  EXPECT_EQ(m.retries(), 10);
  EXPECT_TRUE(m.lostConnection());
}

}  // namespace

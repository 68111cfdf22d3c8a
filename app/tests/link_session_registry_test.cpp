// The session registry: one link per server, one model per session key, and the ends of
// sessions and servers. The stand-in models hold real local streams (a long sleep on This
// Computer), so a test sees the process end when the registry closes it.
#include <QCoreApplication>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeCore.h"
#include "LocalSleepers.h"
#include "TestSupport.h"
#include "bridge/SSHConnection.h"
#include "sessions/SessionRegistry.h"
#include "store/HostStore.h"

using namespace vl::app;
using bridgetest::run;

namespace {

// A stand-in for the agent model: keeps its target, the link it was made with and its stream.
class StandInAgent : public RegisteredAgentSession {
 public:
  // The link is kept as it was handed over, so a test can check which link a model was made with
  // even after asking for it again with another one.
  StandInAgent(SessionTarget t, std::shared_ptr<HostLink> l) : target_(std::move(t)), link(std::move(l)) {}
  const SessionTarget& target() const override { return target_; }
  ShellSession::Ptr stream() const override { return stream_; }
  // The tests put a running stream in through this setter, and after a session is ended they
  // expect stream() to be empty.
  void setStream(ShellSession::Ptr s) override { stream_ = std::move(s); }
  SessionTarget target_;
  std::shared_ptr<HostLink> link;
  ShellSession::Ptr stream_;
};

class StandInTerminal : public RegisteredTerminalSession {
 public:
  StandInTerminal(SessionTarget t, std::shared_ptr<HostLink> l) : target_(std::move(t)), link(std::move(l)) {}
  const SessionTarget& target() const override { return target_; }
  ShellSession::Ptr shell() const override { return shell_; }
  void setShell(ShellSession::Ptr s) override { shell_ = std::move(s); }
  SessionTarget target_;
  std::shared_ptr<HostLink> link;
  ShellSession::Ptr shell_;
};

// The title has a default because it plays no part in the session key; tests pass another one to
// show that the same session is still found.
SessionTarget target(const QUuid& host, const QString& name, const QString& title = QStringLiteral("t")) {
  SessionTarget t;
  t.hostID = host;
  t.name = name;
  t.title = title;
  return t;
}

// The id is given by the caller and not generated, so tests can spell out the session keys and ask
// for the same server again.
Host thisComputer(const char* uuid) {
  Host h;
  h.id = QUuid::fromString(QString::fromLatin1(uuid));
  h.name = QStringLiteral("here");
  h.local = true;
  return h;
}

// Member order matters here. The registry is handed the store by reference when it makes links, so
// the store is declared first and destroyed after it. The counters also come before the registry,
// whose factory functions write to them through this.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { fakecore::reset(); }
  // Ends whatever sleeps a test left running, since a sleeper does not stop by itself.
  void TearDown() override { sleepers.closeAll(); }

  std::shared_ptr<StandInAgent> agentOf(const SessionTarget& t, const SessionRegistry::Link& l) {
    return std::dynamic_pointer_cast<StandInAgent>(registry.agentSession(t, l));
  }
  std::shared_ptr<StandInTerminal> terminalOf(const SessionTarget& t, const SessionRegistry::Link& l) {
    return std::dynamic_pointer_cast<StandInTerminal>(registry.terminalSession(t, l));
  }
  // A real local stream: a sleep that only ends when it is closed.
  std::pair<ShellSession::Ptr, bridgetest::Seen*> sleeper() { return sleepers.open(); }

  // The options have to be filled in before the store is built, so a lambda that is called at once
  // makes the member's initial value.
  std::unique_ptr<HostStore> store = [] {
    HostStore::Options o;
    o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    return std::make_unique<HostStore>(std::move(o));
  }();
  // Counts the calls of the factory functions. A test compares it with the number of models it
  // expects, so a second model made and thrown away would show up as well.
  int agentsMade = 0;
  int terminalsMade = 0;
  SessionRegistry registry{SessionModelFactory{
      [this](const SessionTarget& t, std::shared_ptr<HostLink> l) {
        ++agentsMade;
        return std::make_shared<StandInAgent>(t, std::move(l));
      },
      [this](const SessionTarget& t, std::shared_ptr<HostLink> l) {
        ++terminalsMade;
        return std::make_shared<StandInTerminal>(t, std::move(l));
      }}};
  bridgetest::LocalSleepers sleepers;
};

// These are in braces and lower case, while a session key holds the same id in upper case without
// braces.
const char* kHostA = "{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}";
const char* kHostB = "{0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3}";

}  // namespace

// The key is the server's id and the session's name, and nothing else. The first request for a key
// fixes the model and its link; later requests return that model whatever else they carry.
TEST_F(Registry, OneModelPerKeyWhateverTheLinkAndTheOtherFields) {
  const Host a = thisComputer(kHostA);
  const auto linkA = registry.link(a, *store);
  // This link is made outside the registry and belongs to another server, so a model that took it
  // over could not be mistaken for one that kept linkA.
  const auto other = std::make_shared<HostLink>(thisComputer(kHostB), *store);

  EXPECT_EQ(sessionKey(a.id, QStringLiteral("vl-app")), "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B/vl-app");
  EXPECT_EQ(target(a.id, QStringLiteral("vl-app")).id(), sessionKey(a.id, QStringLiteral("vl-app")));

  const auto agent = agentOf(target(a.id, QStringLiteral("vl-app")), linkA);
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->link, linkA);
  // Another title, another link: still the same session.
  SessionTarget retitled = target(a.id, QStringLiteral("vl-app"), QStringLiteral("another title"));
  retitled.path = QStringLiteral("/elsewhere");
  EXPECT_EQ(agentOf(retitled, other), agent);
  // Asking with another link must not swap the link inside the existing model.
  EXPECT_EQ(agent->link, linkA);
  EXPECT_EQ(agentsMade, 1);

  // The terminal is first requested with the other link and keeps it, although the agent of the
  // same key holds linkA. The two kinds do not share what they were made with.
  const auto terminal = terminalOf(target(a.id, QStringLiteral("vl-app")), other);
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->link, other);
  EXPECT_EQ(terminalOf(retitled, linkA), terminal);
  EXPECT_EQ(terminalsMade, 1);

  // Another name or another server is another session.
  EXPECT_NE(agentOf(target(a.id, QStringLiteral("vl-App")), linkA), agent);
  EXPECT_NE(agentOf(target(QUuid::fromString(QString::fromLatin1(kHostB)), QStringLiteral("vl-app")), other), agent);
  // The list is compared in order: "0A…" comes before "6F…", and "vl-App" before "vl-app" because
  // upper-case letters have lower codes. Names therefore keep their case in the key.
  EXPECT_EQ(registry.agentSessions().keys(),
            (QList<QString>{"0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3/vl-app", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B/vl-App",
                            "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B/vl-app"}));
  EXPECT_EQ(registry.sessions().keys(), (QList<QString>{"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B/vl-app"}));
}

// Agent and terminal are given the same key on purpose, so ending one shows whether the other is
// touched.
TEST_F(Registry, EndingClosesTheStreamOrShellAndDropsOnlyThatModel) {
  const QUuid host = QUuid::fromString(QString::fromLatin1(kHostA));
  const auto link = registry.link(thisComputer(kHostA), *store);
  const SessionTarget t = target(host, QStringLiteral("c-1"));
  const auto agent = agentOf(t, link);
  const auto terminal = terminalOf(t, link);
  auto [stream, streamSeen] = sleeper();
  auto [shell, shellSeen] = sleeper();
  agent->setStream(stream);
  terminal->setShell(shell);

  // The title differs from the one the model was made with, so the session must be found by its
  // key alone.
  registry.endAgentSession(target(host, QStringLiteral("c-1"), QStringLiteral("other title")));
  // The test still holds the stream in a variable of its own. The process therefore ends because
  // the registry closed it, not because the last reference went away.
  EXPECT_TRUE(streamSeen->waitEnd());
  EXPECT_FALSE(agent->stream());
  EXPECT_TRUE(registry.agentSessions().isEmpty());
  // The terminal of the same key stays, its shell running.
  ASSERT_EQ(registry.sessions().value(t.id()), terminal);
  EXPECT_EQ(terminal->shell(), shell);
  // No end was reported for the shell, so its process was left alone while the agent with the same
  // key was ended.
  EXPECT_TRUE(shellSeen->ends.empty());

  registry.endTerminalSession(t);
  EXPECT_TRUE(shellSeen->waitEnd());
  EXPECT_FALSE(terminal->shell());
  EXPECT_TRUE(registry.sessions().isEmpty());

  // Nothing there, or a model without a stream: nothing to close, and no failure.
  registry.endAgentSession(t);
  registry.endTerminalSession(t);
  // The earlier model was dropped, so this makes a new one that has no stream yet. Ending it next
  // covers a model with nothing to close.
  EXPECT_TRUE(agentOf(t, link));
  registry.endAgentSession(t);
  EXPECT_TRUE(registry.agentSessions().isEmpty());
  // One model from the start of the test and one from the request after its end; the calls that
  // ended nothing made none.
  EXPECT_EQ(agentsMade, 2);
}

// A link that exists is returned for its server's id even when the host record has changed. What
// only labels the server or steers launches is copied into it, while an edit of the address,
// sign-in, pin or local flag is not.
TEST_F(Registry, AKeptLinkTakesOnlyTheNameGroupAndLaunchSettings) {
  const Host first = thisComputer(kHostA);
  const auto link = registry.link(first, *store);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->host(), first);

  LaunchOptions launch;
  launch.startCommand = QStringLiteral("make dev");
  struct Case {
    const char* name;
    std::function<void(Host&)> edit;
    bool taken;
  };
  // The rows run in order on one link. Each edit starts from what the link holds at that moment,
  // so taken edits add up, and a refused one does not leak into the next row.
  const std::vector<Case> cases = {
      {"name", [](Host& h) { h.name = QStringLiteral("renamed"); }, true},
      {"group", [](Host& h) { h.group = QStringLiteral("work"); }, true},
      {"launch", [&](Host& h) { h.launch = launch; }, true},
      {"project launch", [&](Host& h) { h.projectLaunch = QMap<QString, LaunchOptions>{{QStringLiteral("/src"), launch}}; },
       true},
      {"hostname", [](Host& h) { h.hostname = QStringLiteral("elsewhere.example"); }, false},
      {"port", [](Host& h) { h.port = 2222; }, false},
      {"user", [](Host& h) { h.user = QStringLiteral("someone"); }, false},
      {"sign-in", [](Host& h) { h.auth = Host::Auth::password; }, false},
      {"pinned key", [](Host& h) { h.pinnedHostKey = QStringLiteral("AAAAnew"); }, false},
      {"local", [](Host& h) { h.local = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host edited = link->host();
    c.edit(edited);
    // Taken before the request, so that a refused edit can be checked against the whole earlier
    // record. With port 2222 asked for, the link must still hold its old port and all its other
    // fields.
    const Host before = link->host();
    EXPECT_EQ(registry.link(edited, *store), link);
    EXPECT_EQ(link->host(), c.taken ? edited : before);
  }
  // The name from the first row has to outlast all later rows, including the refused ones.
  EXPECT_EQ(link->host().name, "renamed");
  EXPECT_EQ(link->host().hostname, first.hostname);
  EXPECT_EQ(registry.links().size(), 1);
}

// Two servers get the same set of sessions with the same names, so only the server part of the key
// tells them apart when one is forgotten.
TEST_F(Registry, ForgettingAServerEndsItsSessionsAndDropsItsLinkOnly) {
  const Host a = thisComputer(kHostA);
  const Host b = thisComputer(kHostB);
  const auto linkA = registry.link(a, *store);
  const auto linkB = registry.link(b, *store);
  // Both links must really be connected first, otherwise the checks on closed and open connections
  // at the end would prove nothing.
  ASSERT_TRUE(run(linkA->connection()).value);
  ASSERT_TRUE(run(linkB->connection()).value);
  // Kept apart from the link, because the link lets go of its connection when the server is
  // forgotten and closed() is read after that.
  const SSHConnection::Ptr connA = linkA->currentConnection();

  // Per server: two terminals and an agent, each with a live process.
  struct Session {
    // Each entry has either an agent or a terminal and a null for the other; the checks below
    // choose by whether agent is set.
    std::shared_ptr<StandInAgent> agent;
    std::shared_ptr<StandInTerminal> terminal;
    bridgetest::Seen* seen;
  };
  // The map key is the server's id text followed by the session name, so the server can be read
  // back from its beginning. Two servers with three sessions each make six entries.
  std::map<std::string, Session> all;
  for (const auto& [server, link] : {std::pair{a, linkA}, std::pair{b, linkB}}) {
    for (const char* name : {"vl-one", "vl-two"}) {
      auto [shell, seen] = sleeper();
      auto terminal = terminalOf(target(server.id, QString::fromLatin1(name)), link);
      terminal->setShell(shell);
      all[server.id.toString().toStdString() + name] = {nullptr, terminal, seen};
    }
    auto [stream, seen] = sleeper();
    auto agent = agentOf(target(server.id, QStringLiteral("c-9")), link);
    agent->setStream(stream);
    all[server.id.toString().toStdString() + "agent"] = {agent, nullptr, seen};
  }

  // An id that no link or session has must change nothing: four terminals, two agents and two
  // links remain.
  registry.forgetHost(QUuid::fromString(QStringLiteral("{11111111-2222-4333-8444-555555555555}")));
  EXPECT_EQ(registry.sessions().size(), 4);
  EXPECT_EQ(registry.agentSessions().size(), 2);
  EXPECT_EQ(registry.links().size(), 2);

  registry.forgetHost(a.id);
  for (auto& [key, s] : all) {
    SCOPED_TRACE(key);
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the key begins with A's id.
    const bool ofA = key.rfind(a.id.toString().toStdString(), 0) == 0;
    if (ofA) {
      EXPECT_TRUE(s.seen->waitEnd());
      EXPECT_FALSE(s.agent ? bool(s.agent->stream()) : bool(s.terminal->shell()));
    } else {
      // Lets an end that is already queued be delivered first; without this an empty list could
      // just mean that it had not arrived yet.
      QCoreApplication::processEvents();
      EXPECT_TRUE(s.seen->ends.empty());
      EXPECT_TRUE(s.agent ? bool(s.agent->stream()) : bool(s.terminal->shell()));
    }
  }
  for (const QString& key : registry.sessions().keys() + registry.agentSessions().keys()) {
    // Session keys use the form that uuidText gives, not the toString form used for the map above.
    EXPECT_TRUE(key.startsWith(uuidText(b.id))) << key.toStdString();
  }
  EXPECT_EQ(registry.sessions().size(), 2);
  EXPECT_EQ(registry.agentSessions().size(), 1);

  // A's link was disconnected before it went; B's still holds its connection.
  EXPECT_TRUE(connA->closed());
  // The test's own pointer keeps the dropped link alive, so its state can still be read after the
  // registry has let it go.
  EXPECT_FALSE(linkA->currentConnection());
  EXPECT_EQ(linkA->state(), HostLink::State::idle());
  EXPECT_EQ(registry.links().keys(), (QList<QUuid>{b.id}));
  EXPECT_EQ(linkB->state(), HostLink::State::connected());
  EXPECT_FALSE(linkB->currentConnection()->closed());

  // Shown again, the server gets a fresh link.
  const auto again = registry.link(a, *store);
  // Since linkA still exists, a new link cannot have its address, and comparing the pointers is
  // enough to show that a fresh one was made.
  EXPECT_NE(again, linkA);
  EXPECT_EQ(registry.link(b, *store), linkB);
}

// The window's left column over a real host store (in-memory keyring) and the window's
// real registry: its sections and rows, its actions, and the agent status polling on a
// manual clock over links of the fake core whose vlhost answers from a script per
// connection.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "FakeCore.h"
#include "HealthTesting.h"
#include "LaunchTestSupport.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "bridge/CoreQueue.h"
#include "bridge/LocalEnv.h"
#include "link/HostLink.h"
#include "store/Clock.h"
#include "store/UserSettings.h"
#include "window/RootController.h"
#include "window/SidebarModel.h"

using namespace vl::app;
using bridgetest::run;
using bridgetest::spinUntil;
using healthtest::Note;

namespace {

Host server(const QString& name, std::optional<QString> group = std::nullopt) {
  Host h;
  h.name = name;
  h.hostname = name + QStringLiteral(".example");
  h.user = QStringLiteral("me");
  h.group = std::move(group);
  return h;
}

// The names of each group, as the sidebar orders them.
std::vector<std::pair<QString, QStringList>> named(const QList<ServerGroup>& groups) {
  std::vector<std::pair<QString, QStringList>> out;
  for (const ServerGroup& g : groups) {
    QStringList names;
    for (const Host& h : g.hosts) names << h.name;
    out.emplace_back(g.name, names);
  }
  return out;
}

QStringList rowNames(const SidebarModel& m) {
  QStringList out;
  for (const QVariant& r : m.rows()) out << r.toMap().value(QStringLiteral("name")).toString();
  return out;
}

std::string chatsReply(const std::vector<std::tuple<std::string, std::string, std::string>>& chats) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, status, title] : chats) {
    nlohmann::json c{{"id", id}, {"dir", "/home/me/shop"}, {"title", title}, {"updated", 1}};
    if (!status.empty()) {
      c["agent"] = "a-" + id;
      c["status"] = status;
    }
    list.push_back(c);
  }
  return nlohmann::json{{"chats", list}, {"ok", true}}.dump();
}

}  // namespace

TEST(SidebarGroups, KeysAreTrimmedAndSortedWithOtherLast) {
  struct Case {
    const char* name;
    std::vector<std::pair<QString, std::optional<QString>>> servers;  // name, group
    bool hasGroups;
    std::vector<std::pair<QString, QStringList>> groups;
  };
  const auto none = std::optional<QString>();
  const std::vector<Case> cases = {
      {"no groups", {{"a", none}, {"b", none}}, false, {{"", {"a", "b"}}}},
      {"blank groups are none", {{"a", " \t"}, {"b", QString()}, {"c", QStringLiteral("\u3000")}},
       false, {{"", {"a", "b", "c"}}}},
      {"spaces around a group join it", {{"a", " Work "}, {"b", none}, {"c", "Work"}, {"d", "\tWork"}}, true,
       {{"Work", {"a", "c", "d"}}, {"", {"b"}}}},
      {"a line break is part of the key", {{"a", "Work\n"}, {"b", "Work"}}, true,
       {{"Work", {"b"}}, {"Work\n", {"a"}}}},
      {"case is ignored in the order", {{"a", "beta"}, {"b", "Alpha"}, {"c", none}, {"d", "Gamma"}}, true,
       {{"Alpha", {"b"}}, {"beta", {"a"}}, {"Gamma", {"d"}}, {"", {"c"}}}},
      {"a group named Other is not the ungrouped one", {{"a", none}, {"b", "Other"}}, true,
       {{"Other", {"b"}}, {"", {"a"}}}},
      {"right-to-left text", {{"a", QStringLiteral(" \u05E9\u05E8\u05EA\u05D9\u05DD")}, {"b", "Alpha"},
                              {"c", QStringLiteral("\u05E9\u05E8\u05EA\u05D9\u05DD ")}},
       true, {{"Alpha", {"b"}}, {QStringLiteral("\u05E9\u05E8\u05EA\u05D9\u05DD"), {"a", "c"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<Host> hosts;
    for (const auto& [name, group] : c.servers) hosts << server(name, group);
    EXPECT_EQ(SidebarModel::hasGroups(hosts), c.hasGroups);
    EXPECT_EQ(named(SidebarModel::serverGroups(hosts)), c.groups);
  }

  // keys that differ only in case stay two sections, and the order is a strict one
  const QList<ServerGroup> cased = SidebarModel::serverGroups({server("a", "work"), server("b", "Work")});
  EXPECT_EQ(cased.size(), 2);
  struct Order {
    QString a, b;
    bool before;
  };
  for (const Order& o : std::vector<Order>{{"", "a", false}, {"a", "", true}, {"", "", false}, {"Alpha", "beta", true},
                                           {"beta", "Alpha", false}, {"b", "B", false}}) {
    EXPECT_EQ(SidebarModel::groupOrder(o.a, o.b), o.before) << o.a.toStdString() << " < " << o.b.toStdString();
  }
}

TEST(SidebarGroups, HundredsOfServersKeepTheirStoredOrderInEachGroup) {
  QList<Host> hosts;
  for (int i = 0; i < 600; ++i)
    hosts << server(QStringLiteral("s%1").arg(i), i % 7 == 0 ? std::nullopt : std::optional(QStringLiteral("g%1").arg(i % 40)));
  const QList<ServerGroup> groups = SidebarModel::serverGroups(hosts);
  qsizetype total = 0;
  for (qsizetype i = 0; i < groups.size(); ++i) {
    total += groups[i].hosts.size();
    if (i > 0) {
      EXPECT_FALSE(SidebarModel::groupOrder(groups[i].name, groups[i - 1].name));
    }
    for (qsizetype j = 1; j < groups[i].hosts.size(); ++j)
      EXPECT_LT(hosts.indexOf(groups[i].hosts[j - 1]), hosts.indexOf(groups[i].hosts[j]));
  }
  EXPECT_EQ(total, hosts.size());
  EXPECT_EQ(groups.last().name, QString());
}

namespace {

// A window whose links connect through the fake core, each to a connection of its own;
// vlhost answers "chats list -limit 150" from a script per connection (the last reply
// repeating), everything else with its failure object.
class Sidebar : public ::testing::Test {
 protected:
  struct Exec {
    int64_t conn;
    std::string arguments;
    int32_t timeoutMs;
    bool stdinNull;
  };

  void SetUp() override {
    fakecore::reset();
    fakecore::script().connect = [this](const std::string&, fakecore::SignCall) {
      const int n = ++conns;
      return fakecore::Reply(
          nlohmann::json{{"conn", n},
                         {"hostKey", {{"type", "ssh-ed25519"}, {"fingerprint", "SHA256:abc"}, {"key", "AAAA"}, {"pinned", true}}},
                         {"ok", true}}
              .dump());
    };
    fakecore::script().exec = [this](const fakecore::ExecCall& call) { return answer(call); };
  }
  void TearDown() override {
    window.reset();
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
  }

  RootController& w() {
    if (!window) {
      RootController::Options o;
      o.factory.emplace(
          SessionModelFactory{AgentSessionModel::forRegistry, [](const SessionTarget& t, std::shared_ptr<HostLink>) {
                                return std::make_shared<windowtest::StandInTerminal>(t);
                              }});
      o.linkOptions.clock = &clock;
      o.linkOptions.settings = &settings;
      o.linkOptions.notifier = &notifier;
      window = std::make_unique<RootController>(*fx.store, settings, nullptr, std::move(o));
    }
    return *window;
  }
  SidebarModel& side() { return w().sidebar(); }

  Host save(Host h) {
    fx.store->saveHost(h);
    return h;
  }
  std::shared_ptr<HostLink> link(const Host& h) { return w().registry().links().value(h.id); }
  // The link connects through the fake core when asked; the host agent counts as ready.
  void connectable(const Host& h) {
    const auto l = link(h);
    ASSERT_TRUE(l);
    l->helperInstall().setReady(true);
    l->setConnectStep([this](HostLink& k) -> QCoro::Task<HostLink::Connection> {
      ++connectSteps;
      HostLink::Connection c = co_await SSHConnection::connect(ConnectConfig{});
      k.adoptConnection(c);
      k.setState(HostLink::State::connected());
      co_return c;
    });
  }
  int64_t connect(const Host& h) {
    auto c = run(link(h)->connection());
    EXPECT_TRUE(c.value) << c.errorText();
    return c.value ? (*c.value)->id() : -1;
  }
  void reply(int64_t conn, std::vector<std::string> outs) {
    std::lock_guard lock(mu);
    replies[conn] = std::move(outs);
  }
  std::vector<Exec> polls() {
    std::lock_guard lock(mu);
    std::vector<Exec> out;
    for (const Exec& e : seen)
      if (e.arguments == SidebarModel::kPollArguments) out.push_back(e);
    return out;
  }
  std::vector<int64_t> polledConns() {
    std::vector<int64_t> out;
    for (const Exec& e : polls()) out.push_back(e.conn);
    return out;
  }
  // The polling starts with `h` as the one connectable server, which answers with no chats;
  // its connection's id once the start pass connected it.
  int64_t startPolling(const Host& h) {
    side();
    connectable(h);
    side().setOnScreen(true);
    EXPECT_TRUE(spinUntil([&] { return link(h)->state().kind() == HostLinkState::Kind::connected && !link(h)->scanning(); }));
    if (!link(h)->currentConnection()) {
      ADD_FAILURE() << "not connected";
      return -1;
    }
    const int64_t conn = link(h)->currentConnection()->id();
    reply(conn, {chatsReply({})});
    return conn;
  }
  // Lets the polling's wait run out and waits until the next wait stands: a pass is done.
  void pass() {
    ASSERT_EQ(clock.pendingWaits(), 1);
    clock.advance(SidebarModel::kPollWait);
    ASSERT_TRUE(spinUntil([&] { return clock.pendingWaits() == 1; }));
  }

  launchtest::StoreOnDisk fx;
  vltest::TempDir dir{"vl-sidebar"};
  UserSettings settings{QString::fromStdString(dir.file("app.conf"))};
  ManualClock clock;
  healthtest::RecordingNotifier notifier;
  std::unique_ptr<RootController> window;
  std::atomic<int> conns{0};
  std::atomic<int> connectSteps{0};

 private:
  fakecore::Reply answer(const fakecore::ExecCall& call) {
    static const std::string prefix = "\"$HOME/.local/bin/vlhost\" ";
    const std::string arguments = call.command.rfind(prefix, 0) == 0 ? call.command.substr(prefix.size()) : call.command;
    std::lock_guard lock(mu);
    seen.push_back({call.conn, arguments, call.timeoutMs, call.stdinNull});
    auto it = replies.find(call.conn);
    if (arguments != SidebarModel::kPollArguments || it == replies.end() || it->second.empty())
      return fakecore::Reply(healthtest::execReply(R"({"ok":false,"error":"no reply scripted"})" "\n"));
    const std::string out = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return fakecore::Reply(healthtest::execReply(out + "\n"));
  }

  std::mutex mu;
  std::map<int64_t, std::vector<std::string>> replies;
  std::vector<Exec> seen;
};

}  // namespace

TEST_F(Sidebar, RowsShowTheServersInSectionsAsPlainTextRecords) {
  Host here = server(QString());
  here.hostname = QStringLiteral("localhost");
  here.local = true;
  save(here);
  const Host a = save(server(QStringLiteral("<b>a</b> & b")));
  EXPECT_EQ(side().title(), QStringLiteral("Servers"));
  EXPECT_EQ(side().sections(), QStringList{QString()});
  const QVariantList rows = side().rows();
  ASSERT_EQ(rows.size(), 2);
  const QVariantMap local = rows[0].toMap();
  EXPECT_EQ(local.value("name").toString(), here.displayName());
  EXPECT_EQ(local.value("detail").toString(), QStringLiteral("Right here, no server"));
  const QVariantMap row = rows[1].toMap();
  EXPECT_EQ(row.value("name").toString(), QStringLiteral("<b>a</b> & b"));
  EXPECT_EQ(row.value("detail").toString(), QStringLiteral("me@<b>a</b> & b.example"));
  EXPECT_EQ(row.value("editLabel").toString(), QStringLiteral("Edit <b>a</b> & b"));
  EXPECT_EQ(row.value("header").toString(), QString());
  EXPECT_EQ(row.value("agents").value<QObject*>(), side().agentRows(a.id));
  EXPECT_TRUE(link(a)) << "listing a server makes its link";

  // a group added: sections with headers on their first rows, "Other" last
  Host grouped = server(QStringLiteral("c"), QStringLiteral(" Work "));
  save(grouped);
  EXPECT_EQ(side().sections(), (QStringList{QStringLiteral("Work"), QStringLiteral("Other")}));
  EXPECT_EQ(rowNames(side()), (QStringList{QStringLiteral("c"), here.displayName(), a.name}));
  QStringList headers;
  for (const QVariant& r : side().rows()) headers << r.toMap().value("header").toString();
  EXPECT_EQ(headers, (QStringList{QStringLiteral("Work"), QStringLiteral("Other"), QString()}));

  // removed: its rows and link go; nothing saved: no title
  w().removeServer(uuidText(a.id));
  w().removeServer(uuidText(grouped.id));
  w().removeServer(uuidText(here.id));
  EXPECT_EQ(side().rows(), QVariantList());
  EXPECT_EQ(side().agentRows(a.id), nullptr);
  EXPECT_TRUE(w().registry().links().isEmpty());
  EXPECT_EQ(side().title(), QString());
}

TEST_F(Sidebar, AddsThisComputerOnceAndANewServerThroughTheEditor) {
  if (!isOutsideSandbox()) GTEST_SKIP() << "inside a sandbox This Computer is not offered";
  save(server(QStringLiteral("a")));
  EXPECT_TRUE(side().canAddLocalHost());
  EXPECT_EQ(side().thisComputerLabel(), QStringLiteral("This Computer"));
  side().addThisMac();
  ASSERT_EQ(fx.store->hosts().size(), 2);
  const Host here = fx.store->hosts().last();
  Host expected;
  expected.id = here.id;
  expected.hostname = QStringLiteral("localhost");
  expected.port = 22;
  expected.user = userName();
  expected.network = Host::Network::system;
  expected.auth = Host::Auth::tailscale;
  expected.persistent = false;
  expected.local = true;
  EXPECT_EQ(here, expected);
  EXPECT_FALSE(here.id.isNull());
  EXPECT_EQ(w().hostSelection(), here.id);
  EXPECT_FALSE(side().canAddLocalHost());
  EXPECT_EQ(side().rows().last().toMap().value("detail").toString(), QStringLiteral("Right here, no server"));

  w().addServer();
  ASSERT_TRUE(w().editing());
  Host fresh;
  fresh.id = w().editing()->id;
  EXPECT_EQ(*w().editing(), fresh);
  EXPECT_FALSE(fresh.id.isNull());

  w().removeServer(uuidText(here.id));
  EXPECT_TRUE(side().canAddLocalHost()) << "the local record removed: offered again";
}

TEST_F(Sidebar, AgentRowsListRunningAgentsAndOpenTheirChatInOneStep) {
  const Host a = save(server(QStringLiteral("a")));
  const Host b = save(server(QStringLiteral("b")));
  w().setHostSelection(a.id);
  AgentRows* rows = side().agentRows(b.id);
  ASSERT_NE(rows, nullptr);
  QList<ChatInfo> chats;
  for (const auto& [id, agent, status, name] :
       std::vector<std::tuple<QString, bool, std::optional<QString>, std::optional<QString>>>{
           {"c1", true, "working", std::nullopt},
           {"c2", true, "exited", std::nullopt},
           {"c3", false, std::nullopt, std::nullopt},
           {"c4", true, "waiting", QStringLiteral("<i>named</i>")},
           {"c5", true, std::nullopt, std::nullopt},
           {"c6", true, "idle", QString()},
       }) {
    ChatInfo c;
    c.id = id;
    c.dir = QStringLiteral("/home/me/shop");
    c.title = QStringLiteral("title ") + id;
    c.name = name;
    if (agent) c.agent = QStringLiteral("a-") + id;
    c.status = status;
    chats << c;
  }
  int changes = 0;
  QObject::connect(rows, &AgentRows::rowsChanged, [&] { ++changes; });
  link(b)->setChats(chats);
  EXPECT_EQ(changes, 1);
  QStringList titles;
  for (const QVariant& r : rows->rows()) titles << r.toMap().value("title").toString();
  // the waiting chat first
  EXPECT_EQ(titles, (QStringList{QStringLiteral("<i>named</i>"), QStringLiteral("title c1"), QStringLiteral("title c6")}));

  rows->open(0);
  EXPECT_EQ(w().hostSelection(), b.id);
  ASSERT_TRUE(w().target());
  EXPECT_EQ(*w().target(), SessionTarget(b, chats[3]));
  EXPECT_EQ(rows->rows()[0].toMap().value("current"), true);
  EXPECT_EQ(rows->rows()[1].toMap().value("current"), false);
  EXPECT_EQ(link(b)->healthWatch().watching(), QStringLiteral("c4")) << "the chat on screen raises no alert";
  rows->open(7);
  EXPECT_EQ(*w().target(), SessionTarget(b, chats[3]));

  // saving the server makes a new link; the rows follow it
  const auto before = link(b);
  w().saveServer(b);
  ASSERT_NE(link(b), before);
  EXPECT_EQ(rows->link(), link(b));
  EXPECT_EQ(rows->rows(), QVariantList());
}

TEST_F(Sidebar, PollingRefreshesIdleLinksThenPollsConnectedOnesEveryPass) {
  const Host up = save(server(QStringLiteral("up")));
  const Host failed = save(server(QStringLiteral("failed")));
  const Host asks = save(server(QStringLiteral("asks")));
  const Host refused = save(server(QStringLiteral("refused")));
  side();
  for (const Host& h : {up, failed, asks, refused}) connectable(h);
  link(failed)->setState(HostLinkState::failed(QStringLiteral("offline")));
  link(asks)->setState(HostLinkState::confirmHostKey(HostKeyInfo{"ssh-ed25519", "SHA256:x", "AAAA", false}));
  link(refused)->setState(HostLinkState::signInRefused(SignInHelp{}));

  // the start pass refreshes the idle link only
  side().setOnScreen(true);
  ASSERT_TRUE(spinUntil([&] { return link(up)->state().kind() == HostLinkState::Kind::connected && !link(up)->scanning(); }));
  EXPECT_EQ(connectSteps, 1);
  const int64_t upConn = link(up)->currentConnection()->id();
  reply(upConn, {chatsReply({{"c1", "working", "Fix <b>it</b> & ship"}, {"c2", "", "plain"}}),
                 chatsReply({{"c1", "idle", "Fix <b>it</b> & ship"}, {"c2", "", "plain"}}), "not json",
                 R"({"ok":false,"error":"boom"})", chatsReply({{"c9", "waiting", "later"}})});
  EXPECT_EQ(polls().size(), 0u) << "no polling yet";

  // each pass after 15 s of quiet; noteAgentStatus sees the reply before the list changes
  std::vector<QMap<QString, QString>> statusAtChange;
  QObject::connect(link(up).get(), &HostLink::chatsChanged,
                   [&, l = link(up).get()] { statusAtChange.push_back(l->healthWatch().lastStatus()); });
  clock.advance(SidebarModel::kPollWait - std::chrono::milliseconds(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(polls().size(), 0u);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(spinUntil([&] { return clock.pendingWaits() == 1; }));
  ASSERT_EQ(polls().size(), 1u);
  EXPECT_EQ(polls().back().timeoutMs, 45000);
  EXPECT_TRUE(polls().back().stdinNull);
  EXPECT_EQ(polledConns(), (std::vector<int64_t>{upConn}));
  ASSERT_EQ(link(up)->chats().size(), 2);
  EXPECT_EQ(statusAtChange, (std::vector<QMap<QString, QString>>{{{"c1", "working"}}}));
  EXPECT_TRUE(notifier.notes.empty());

  pass();
  EXPECT_EQ(notifier.notes, (std::vector<Note>{{"Claude finished", "shop: Fix <b>it</b> & ship", "done-c1"}}));
  EXPECT_EQ(link(up)->chats()[0].status, QStringLiteral("idle"));
  const QList<ChatInfo> kept = link(up)->chats();

  // a reply that does not decode, and a host agent's failure: the list stays
  pass();
  pass();
  EXPECT_EQ(link(up)->chats(), kept);
  EXPECT_EQ(link(up)->state().kind(), HostLinkState::Kind::connected);
  pass();
  ASSERT_EQ(link(up)->chats().size(), 1);
  EXPECT_EQ(link(up)->chats()[0].id, QStringLiteral("c9"));
  EXPECT_EQ(notifier.notes.size(), 1u) << "a chat not seen before raises nothing";

  // neither the failed, the asking nor the refused link was connected or polled
  EXPECT_EQ(connectSteps, 1);
  EXPECT_EQ(link(failed)->state().kind(), HostLinkState::Kind::failed);
  EXPECT_EQ(link(asks)->state().kind(), HostLinkState::Kind::confirmHostKey);
  EXPECT_EQ(link(refused)->state().kind(), HostLinkState::Kind::signInRefused);
  EXPECT_EQ(polls().size(), 5u);
}

TEST_F(Sidebar, PollingFollowsServersAddedAndRemovedAndSkipsBusyLinks) {
  const Host a = save(server(QStringLiteral("a")));
  const int64_t aConn = startPolling(a);
  ASSERT_NE(aConn, -1);

  // saved while polling: listed, not connected by the polling
  const Host b = save(server(QStringLiteral("b")));
  connectable(b);
  pass();
  EXPECT_EQ(link(b)->state().kind(), HostLinkState::Kind::idle);
  EXPECT_EQ(polledConns(), (std::vector<int64_t>{aConn}));
  // connected by something else: polled from the next pass on
  const int64_t bConn = connect(b);
  reply(bConn, {chatsReply({{"b1", "working", "t"}})});
  pass();
  EXPECT_EQ(polledConns(), (std::vector<int64_t>{aConn, aConn, bConn}));
  EXPECT_EQ(link(b)->chats().size(), 1);

  // a link that refreshes is skipped; a removed server is not polled
  link(a)->setScanning(true);
  pass();
  EXPECT_EQ(polledConns().back(), bConn);
  EXPECT_EQ(polls().size(), 4u);
  w().removeServer(uuidText(b.id));
  link(a)->setScanning(false);
  pass();
  EXPECT_EQ(polledConns().back(), aConn);
  EXPECT_EQ(polls().size(), 5u);
}

TEST_F(Sidebar, LeavingTheScreenEndsThePollingAfterOneMorePass) {
  const Host a = save(server(QStringLiteral("a")));
  ASSERT_NE(startPolling(a), -1);
  const size_t before = polls().size();
  side().setOnScreen(false);
  EXPECT_FALSE(side().onScreen());
  ASSERT_TRUE(spinUntil([&] { return polls().size() == before + 1 && clock.pendingWaits() == 0; }));
  clock.advance(std::chrono::minutes(5));
  QCoreApplication::processEvents();
  EXPECT_EQ(polls().size(), before + 1);

  // shown again: a new start pass and polling
  side().setOnScreen(true);
  ASSERT_EQ(clock.pendingWaits(), 1);
  pass();
  EXPECT_EQ(polls().size(), before + 2);

  // with no servers it only waits
  w().removeServer(uuidText(a.id));
  pass();
  pass();
  EXPECT_EQ(polls().size(), before + 2);
}

// The running agents under a server in the sidebar: which chats are listed and in which
// order, their labels, titles, second lines, accessible names and the highlight of the chat
// on screen, over tables of chats; then the rows of a real link whose chat lists come from
// the sidebar's poll through the fake core, so the reply is decoded for real, replaced
// pass after pass with 150 chats while the model only moves, changes, adds and drops rows.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeCore.h"
#include "HealthTesting.h"
#include "LaunchTestSupport.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "bridge/CoreQueue.h"
#include "store/Clock.h"
#include "store/UserSettings.h"
#include "window/AgentRows.h"
#include "window/HostDetailView.h"
#include "window/RootController.h"
#include "window/SidebarModel.h"

using namespace vl::app;
using bridgetest::spinUntil;

namespace {

ChatInfo chat(const QString& id, std::optional<QString> status, const QString& title = QStringLiteral("t"),
              std::optional<QString> name = std::nullopt, const QString& dir = QStringLiteral("/srv/app")) {
  ChatInfo c;
  c.id = id;
  c.dir = dir;
  c.title = title;
  c.name = std::move(name);
  c.status = std::move(status);
  if (c.status) c.agent = QStringLiteral("a-") + id;
  return c;
}

QString ids(const QList<ChatInfo>& chats) {
  QStringList out;
  for (const ChatInfo& c : chats) out << c.id;
  return out.join(' ');
}

}  // namespace

TEST(AgentRowsLogic, RunningKeepsLiveAgentsWaitingFirstThenWorkingThenTheRestInListOrder) {
  const auto none = std::optional<QString>();
  struct Case {
    const char* what;
    QList<ChatInfo> chats;
    const char* order;
  };
  const std::vector<Case> cases = {
      {"the statuses in the link's order",
       {chat("w1", "working"), chat("i1", "idle"), chat("n1", "waiting"), chat("x1", "exited"), chat("o1", none),
        chat("n2", "waiting")},
       "n1 n2 w1 i1"},
      {"unknown values and starting rank with the rest, in list order",
       {chat("p1", "paused"), chat("s1", "starting"), chat("w1", "working"), chat("e1", ""), chat("i1", "idle")},
       "w1 p1 s1 e1 i1"},
      {"duplicate ids each keep their place", {chat("d", "idle"), chat("d", "waiting"), chat("d", "idle")}, "d d d"},
      {"no chats, or none running", {chat("x", "exited"), chat("o", none)}, ""},
      {"a case other than the host agent's is another value", {chat("u", "Waiting"), chat("w", "working")}, "w u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ids(AgentRows::running(c.chats)), QString::fromLatin1(c.order));
  }
  // the duplicates: the waiting one first, the two idle ones in their order
  const QList<ChatInfo> dup = AgentRows::running({chat("d", "idle", "one"), chat("d", "waiting", "two"), chat("d", "idle", "three")});
  EXPECT_EQ(dup[0].title + dup[1].title + dup[2].title, QStringLiteral("twoonethree"));
}

TEST(AgentRowsLogic, LabelsTitlesSecondLinesAndAccessibleNames) {
  const auto none = std::optional<QString>();
  struct Case {
    const char* what;
    ChatInfo chat;
    const char* label;
    QString title;
    QString detail;
    const char* mark;
  };
  const std::vector<Case> cases = {
      {"working", chat("a", "working", "Fix", none, "/home/me/shop"), "Working", "Fix", "Working \u00b7 shop", "working"},
      {"waiting, with a name", chat("a", "waiting", "Fix", "Deploy"), "Needs you", "Deploy", "Needs you \u00b7 app", "waiting"},
      {"idle", chat("a", "idle"), "Done", "t", "Done \u00b7 app", "done"},
      {"starting", chat("a", "starting"), "Done", "t", "Done \u00b7 app", "done"},
      {"an unknown status", chat("a", "paused"), "Done", "t", "Done \u00b7 app", "done"},
      {"no status", chat("a", none), "Done", "t", "Done \u00b7 app", "done"},
      {"a name present but empty", chat("a", "idle", "The title", QString()), "Done", "The title", "Done \u00b7 app", "done"},
      {"a title with markup and a line break", chat("a", "working", "<b>x</b>\nnext"), "Working", "<b>x</b>\nnext",
       "Working \u00b7 app", "working"},
      {"a folder several levels deep", chat("a", "idle", "t", none, "/a/b/c/deep"), "Done", "t", "Done \u00b7 deep", "done"},
      {"a trailing slash", chat("a", "idle", "t", none, "/srv/app/"), "Done", "t", "Done \u00b7 app", "done"},
      {"the root", chat("a", "idle", "t", none, "/"), "Done", "t", "Done \u00b7 /", "done"},
      {"no folder", chat("a", "idle", "t", none, ""), "Done", "t", "Done \u00b7 ", "done"},
      {"a relative folder", chat("a", "idle", "t", none, "a/b/"), "Done", "t", "Done \u00b7 b", "done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AgentRows::statusLabel(c.chat.status), QString::fromUtf8(c.label));
    const AgentRows::Row r = AgentRows::row(c.chat, std::nullopt);
    EXPECT_EQ(r.label, QString::fromUtf8(c.label));
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(r.mark, QString::fromLatin1(c.mark));
    EXPECT_EQ(r.accessibleName, c.title + QStringLiteral(", ") + QString::fromUtf8(c.label));
    EXPECT_FALSE(r.current);
  }
}

TEST(AgentRowsLogic, TheCurrentRowIsTheOneTheShownTargetResumes) {
  const ChatInfo c = chat("c1", "working");
  SessionTarget resuming(QUuid::createUuid(), c);
  SessionTarget other = resuming;
  other.resume = QStringLiteral("c2");
  const SessionTarget project(QUuid::createUuid(), RepoInfo{QStringLiteral("/srv/app"), QString(), 0});
  SessionTarget newChat = resuming;
  newChat.resume = std::nullopt;
  EXPECT_TRUE(AgentRows::row(c, resuming).current);
  EXPECT_FALSE(AgentRows::row(c, other).current);
  EXPECT_FALSE(AgentRows::row(c, project).current) << "a project folder resumes nothing";
  EXPECT_FALSE(AgentRows::row(c, newChat).current);
  EXPECT_FALSE(AgentRows::row(c, std::nullopt).current);
}

namespace {

// One server whose link connects through the fake core; its host agent answers the poll's
// "chats list -limit 150" with the scripted replies in turn (the last one repeating) and
// everything else with its failure object.
class AgentRowsOverPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecore::reset();
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) {
      return fakecore::Reply(
          nlohmann::json{{"conn", 1},
                         {"hostKey", {{"type", "ssh-ed25519"}, {"fingerprint", "SHA256:abc"}, {"key", "AAAA"}, {"pinned", true}}},
                         {"ok", true}}
              .dump());
    };
    fakecore::script().exec = [this](const fakecore::ExecCall& call) { return answer(call); };
    RootController::Options o;
    o.factory.emplace(windowtest::standInSessions());
    o.linkOptions.clock = &clock;
    o.linkOptions.settings = &settings;
    o.linkOptions.notifier = &notifier;
    window = std::make_unique<RootController>(*fx.store, settings, nullptr, std::move(o));
    host.name = QStringLiteral("box");
    host.hostname = QStringLiteral("box.example");
    host.user = QStringLiteral("me");
    fx.store->saveHost(host);
    window->sidebar();
    link = window->registry().links().value(host.id);
    ASSERT_TRUE(link);
    link->helperInstall().setReady(true);
    link->setConnectStep([](HostLink& k) -> QCoro::Task<HostLink::Connection> {
      HostLink::Connection c = co_await SSHConnection::connect(ConnectConfig{});
      k.adoptConnection(c);
      k.setState(HostLink::State::connected());
      co_return c;
    });
    rows = window->sidebar().agentRows(host.id);
    ASSERT_NE(rows, nullptr);
    tester = std::make_unique<QAbstractItemModelTester>(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    window->sidebar().setOnScreen(true);
    ASSERT_TRUE(spinUntil([&] { return link->state().kind() == HostLinkState::Kind::connected && !link->scanning(); }));
  }
  void TearDown() override {
    tester.reset();
    window.reset();
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
  }

  // The poll's wait runs out and the pass that follows ends.
  void pass() {
    ASSERT_EQ(clock.pendingWaits(), 1);
    clock.advance(SidebarModel::kPollWait);
    ASSERT_TRUE(spinUntil([&] { return clock.pendingWaits() == 1; }));
  }
  void script(std::vector<std::string> outs) {
    std::lock_guard lock(mu);
    replies = std::move(outs);
  }
  QStringList titles() const {
    QStringList out;
    for (const QVariant& r : rows->rows()) out << r.toMap().value(QStringLiteral("title")).toString();
    return out;
  }

  launchtest::StoreOnDisk fx;
  vltest::TempDir dir{"vl-agent-rows"};
  UserSettings settings{QString::fromStdString(dir.file("app.conf"))};
  ManualClock clock;
  healthtest::RecordingNotifier notifier;
  std::unique_ptr<RootController> window;
  Host host;
  std::shared_ptr<HostLink> link;
  AgentRows* rows = nullptr;
  std::unique_ptr<QAbstractItemModelTester> tester;

 private:
  fakecore::Reply answer(const fakecore::ExecCall& call) {
    std::lock_guard lock(mu);
    if (call.command.find(SidebarModel::kPollArguments) == std::string::npos || replies.empty())
      return fakecore::Reply(healthtest::execReply(R"({"ok":false,"error":"no reply scripted"})" "\n"));
    const std::string out = replies.front();
    if (replies.size() > 1) replies.erase(replies.begin());
    return fakecore::Reply(healthtest::execReply(out + "\n"));
  }

  std::mutex mu;
  std::vector<std::string> replies;
};

// A "chats list" reply: (id, status, title) each, in the folder /home/me/<id>.
std::string chatsReply(const std::vector<std::tuple<std::string, std::string, std::string>>& chats) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, status, title] : chats) {
    nlohmann::json c{{"id", id}, {"dir", "/home/me/" + id}, {"title", title}, {"updated", 1}};
    if (!status.empty()) {
      c["agent"] = "a-" + id;
      c["status"] = status;
    }
    list.push_back(c);
  }
  return nlohmann::json{{"chats", list}, {"ok", true}}.dump();
}

std::vector<std::tuple<std::string, std::string, std::string>> many(int n, int shift) {
  static const char* statuses[] = {"working", "waiting", "idle", "exited", "", "starting"};
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  for (int i = 0; i < n; ++i) {
    const int k = (i + shift) % n;
    out.emplace_back("c" + std::to_string(k), statuses[(k * 7 + shift) % 6], "chat " + std::to_string(k));
  }
  return out;
}

}  // namespace

TEST_F(AgentRowsOverPoll, PolledListsBecomeRowsThatMoveAndChangeInPlace) {
  script({chatsReply({{"c1", "working", "<b>Fix</b> it"}, {"c2", "exited", "gone"}, {"c3", "waiting", "Asks"}}),
          chatsReply({{"c3", "working", "Asks"}, {"c1", "waiting", "<b>Fix</b> it"}, {"c4", "idle", "New"}}),
          chatsReply({})});
  pass();
  EXPECT_EQ(titles(), (QStringList{QStringLiteral("Asks"), QStringLiteral("<b>Fix</b> it")}));
  EXPECT_EQ(rows->rows()[1].toMap().value("detail").toString(), QStringLiteral("Working \u00b7 c1"));

  // the next list swaps the two and adds one: a move, a change and an insert, no reset
  QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
  QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
  QSignalSpy moved(rows, &QAbstractItemModel::rowsMoved);
  QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
  pass();
  EXPECT_EQ(titles(), (QStringList{QStringLiteral("<b>Fix</b> it"), QStringLiteral("Asks"), QStringLiteral("New")}));
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(moved.count(), 1);
  EXPECT_EQ(inserted.count(), 1);

  // the same list again changes nothing
  QSignalSpy changed(rows, &AgentRows::rowsChanged);
  std::vector<std::string> same{chatsReply({{"c3", "working", "Asks"}, {"c1", "waiting", "<b>Fix</b> it"}, {"c4", "idle", "New"}}),
                                chatsReply({})};
  script(same);
  pass();
  EXPECT_EQ(changed.count(), 0);

  // no chats: no rows at all
  pass();
  EXPECT_TRUE(titles().isEmpty());
  EXPECT_EQ(rows->rowCount(), 0);
}

TEST_F(AgentRowsOverPoll, ListsOfTheHostAgentsLimitReplacedPassAfterPass) {
  std::vector<std::string> replies;
  for (int shift = 0; shift < 6; ++shift) replies.push_back(chatsReply(many(150, shift * 37)));
  script(replies);
  for (int shift = 0; shift < 6; ++shift) {
    SCOPED_TRACE(shift);
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    ASSERT_NO_FATAL_FAILURE(pass());
    ASSERT_EQ(link->chats().size(), 150);
    const QList<ChatInfo> want = AgentRows::running(link->chats());
    ASSERT_EQ(rows->rowCount(), want.size());
    EXPECT_EQ(ids(rows->chats()), ids(want));
    for (int i = 0; i < want.size(); ++i) {
      const AgentRows::Row r = AgentRows::row(want[i], window->target());
      EXPECT_EQ(rows->data(rows->index(i), AgentRows::titleRole).toString(), r.title);
      EXPECT_EQ(rows->data(rows->index(i), AgentRows::detailRole).toString(), r.detail);
    }
    EXPECT_EQ(resets.count(), 0);
  }
}

TEST_F(AgentRowsOverPoll, OpeningARowShowsItsChatAndHighlightsOnlyThatRow) {
  script({chatsReply({{"c1", "working", "One"}, {"c2", "idle", "Two"}})});
  pass();
  ASSERT_EQ(rows->rowCount(), 2);
  QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);
  rows->open(1);
  ASSERT_TRUE(window->target());
  EXPECT_EQ(window->target()->resume, QStringLiteral("c2"));
  EXPECT_EQ(rows->data(rows->index(1), AgentRows::currentRole), true);
  EXPECT_EQ(rows->data(rows->index(0), AgentRows::currentRole), false);
  EXPECT_EQ(changes.count(), 1) << "only the opened row redraws";
  rows->open(2);
  rows->open(-1);
  EXPECT_EQ(window->target()->resume, QStringLiteral("c2"));

  // the server's shell resumes nothing: no row is current
  window->setTarget(HostDetailView::serverShell(host.id));
  EXPECT_EQ(rows->data(rows->index(1), AgentRows::currentRole), false);
}

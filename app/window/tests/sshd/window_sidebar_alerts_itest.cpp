// The sidebar's polling end to end: two test sshds, each giving the remote user a HOME of
// its own with the built vlhost and the fake agent, whose conversation log the test writes;
// the window's links connect in the start pass, the passes run on a manual clock, and the
// alerts reach python-dbusmock's notification daemon on a private bus.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HelperSshdSupport.h"
#include "NotificationTesting.h"
#include "WindowTestSupport.h"
#include "fake_claude.h"
#include "link/HelperRunner.h"
#include "link/LocalNotifier.h"
#include "store/Clock.h"
#include "window/RootController.h"
#include "window/SidebarModel.h"

using namespace vl::app;
using bridgetest::run;
using bridgetest::spinUntil;
using notifytest::PrivateBus;
using notifytest::Received;
namespace fs = std::filesystem;

namespace {

const char* kTitle = "Fix the <b>build</b> & ship";

// One remote account: its HOME, the fake agent there and its project "repo".
struct Remote {
  std::string home;
  std::string repo;
  std::string chatId;
  std::unique_ptr<vltest::FakeClaude> fake;
  std::unique_ptr<vltest::SshdFixture> sshd;
  Host host;
};

class SidebarAlerts : public helpertest::HelperOverSshd {
 protected:
  void SetUp() override {
    HelperOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(bus.problem, "");
    ASSERT_TRUE(bus.startService("body body-markup"));
    bus.settings->setAlertsEnabled(true);
    notifier = std::make_unique<LocalNotifier>(bus.connection(), *bus.settings);

    remotes[0].home = home;
    remotes[0].sshd = std::move(sshd);
    remotes[1].home = secondTop.path() + "/home";
    remotes[1].sshd = startServer(secondTop.path(), remotes[1].home);
    const char* ids[] = {"5f0c7a2e-1b3d-4e5f-8a9b-0c1d2e3f4a01", "5f0c7a2e-1b3d-4e5f-8a9b-0c1d2e3f4a02"};
    const char* names[] = {"alpha", "beta"};
    for (int i = 0; i < 2; ++i) {
      Remote& r = remotes[i];
      r.chatId = ids[i];
      r.repo = r.home + "/repo";
      fs::create_directories(r.repo);
      const auto g = vltest::run({"git", "-C", r.repo, "init", "-q"});
      ASSERT_EQ(g.status, 0) << g.err;
      r.fake = std::make_unique<vltest::FakeClaude>(r.home);
      // the conversation the agent resumes: "chats list" reports the agent's status with it
      std::string key;
      for (char c : r.repo) key += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
      fs::create_directories(r.home + "/.claude/projects/" + key);
      vltest::writeFile(r.home + "/.claude/projects/" + key + "/" + r.chatId + ".jsonl",
                        R"({"type":"user","cwd":")" + r.repo + R"(","message":{"role":"user","content":")" +
                            kTitle + R"("},"timestamp":"2025-12-15T10:00:00Z"})" "\n");
      own(r.home);
      r.host.name = QString::fromLatin1(names[i]);
      r.host.hostname = QStringLiteral("127.0.0.1");
      r.host.port = r.sshd->port();
      r.host.user = QString::fromStdString(user);
      store->saveHost(r.host);
    }

    RootController::Options o;
    o.factory.emplace(
        SessionModelFactory{AgentSessionModel::forRegistry, [](const SessionTarget& t, std::shared_ptr<HostLink>) {
                              return std::make_shared<windowtest::StandInTerminal>(t);
                            }});
    o.linkOptions.clock = &clock;
    o.linkOptions.settings = bus.settings.get();
    o.linkOptions.notifier = notifier.get();
    o.pageLink = [this](HostLink& l) {
      for (const Remote& r : remotes)
        if (r.host.id == l.host().id) l.setConnectStep(connectStep(*r.sshd));
      l.helperInstall().setFolder(QString::fromStdString(resources.path()));
    };
    window = std::make_unique<RootController>(*store, *bus.settings, nullptr, std::move(o));
  }
  void TearDown() override {
    for (Remote& r : remotes)
      if (window && linkOf(r) && linkOf(r)->currentConnection()) vlhost(r, "agent stop -id chat1");
    window.reset();
    notifier.reset();
    for (Remote& r : remotes) r.sshd.reset();
    HelperOverSshd::TearDown();
  }

  std::shared_ptr<HostLink> linkOf(const Remote& r) { return window->registry().links().value(r.host.id); }
  std::string vlhost(const Remote& r, const std::string& arguments, std::optional<QByteArray> input = std::nullopt) {
    auto res = run(linkOf(r)->currentConnection()->exec(helperCommandLine(QString::fromStdString(arguments)), input, 60000));
    return res.value ? res.value->stdoutText.toStdString() : res.errorText();
  }
  void say(const Remote& r, const std::string& text) {
    const std::string out = vlhost(r, "agent send -id chat1",
                                   QByteArray::fromStdString(R"({"type":"user","message":{"role":"user","content":")" +
                                                             text + "\"}}\n"));
    ASSERT_NE(out.find("true"), std::string::npos) << out;
  }
  // The chat's status as the server reports it now.
  bool reports(const Remote& r, const std::string& status) {
    return spinUntil([&] {
      const std::string out = vlhost(r, "chats list -limit 150");
      return out.find("\"status\":\"" + status + "\"") != std::string::npos;
    });
  }
  void pass() {
    ASSERT_EQ(clock.pendingWaits(), 1);
    clock.advance(SidebarModel::kPollWait);
    ASSERT_TRUE(spinUntil([&] { return clock.pendingWaits() == 1; }));
  }

  vltest::TempDir secondTop{"vl-sidebar-remote"};
  PrivateBus bus;
  std::unique_ptr<LocalNotifier> notifier;
  ManualClock clock;
  Remote remotes[2];
  std::unique_ptr<RootController> window;
};

}  // namespace

TEST_F(SidebarAlerts, FinishedAndWaitingChatsAreAlertedFromThePolling) {
  // alpha finishes twice, beta asks to run a command
  const std::string result = R"({"out":{"type":"result","subtype":"success","result":"ok"}})";
  remotes[0].fake->script({R"({"init":true})", R"({"until":"user"})", R"({"until":"user"})", result,
                           R"({"until":"user"})", R"({"until":"user"})", result, R"({"hold":true})"});
  remotes[1].fake->script({R"({"init":true})", R"({"until":"user"})", R"({"until":"user"})",
                           R"({"out":{"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"ls"}}}})",
                           R"({"hold":true})"});
  for (Remote& r : remotes) own(r.home);

  // the start pass connects both idle servers and installs the host agent
  SidebarModel& side = window->sidebar();
  side.setOnScreen(true);
  for (Remote& r : remotes) {
    ASSERT_TRUE(spinUntil([&] {
      return linkOf(r)->state().kind() == HostLinkState::Kind::connected && !linkOf(r)->scanning() &&
             linkOf(r)->helperInstall().ready();
    })) << linkOf(r)->state().message().toStdString()
        << " " << linkOf(r)->helperProblem().value_or(QString()).toStdString();
    const std::string started = vlhost(r, "agent start -id chat1 -dir '" + r.repo + "' -resume '" + r.chatId + "'");
    ASSERT_NE(started.find("\"state\""), std::string::npos) << started;
    say(r, "one");
    ASSERT_TRUE(reports(r, "working"));
  }
  pass();
  for (Remote& r : remotes) {
    ASSERT_EQ(side.agentRows(r.host.id)->rows().size(), 1);
    EXPECT_EQ(linkOf(r)->chats().value(0).status, QStringLiteral("working"));
  }
  EXPECT_TRUE(bus.received().empty());

  for (Remote& r : remotes) say(r, "two");
  ASSERT_TRUE(reports(remotes[0], "idle"));
  ASSERT_TRUE(reports(remotes[1], "waiting"));
  pass();
  ASSERT_TRUE(bus.waitForCalls(2));
  std::vector<Received> got = bus.received();
  ASSERT_EQ(got.size(), 2u);
  const QString body = QStringLiteral("repo: Fix the &lt;b&gt;build&lt;/b&gt; &amp; ship");
  EXPECT_EQ(got[0].summary, QStringLiteral("Claude finished"));
  EXPECT_EQ(got[0].body, body);
  EXPECT_EQ(got[0].replaces, 0u);
  EXPECT_EQ(got[0].hints.value(QStringLiteral("sound-name")), QStringLiteral("message-new-instant"));
  EXPECT_EQ(got[1].summary, QStringLiteral("Claude needs your OK"));
  EXPECT_EQ(got[1].body, body);
  EXPECT_EQ(linkOf(remotes[1])->chats().value(0).status, QStringLiteral("waiting"));

  // alpha finishes again: the same identifier takes the first alert's place
  say(remotes[0], "three");
  ASSERT_TRUE(reports(remotes[0], "working"));
  pass();
  say(remotes[0], "four");
  ASSERT_TRUE(reports(remotes[0], "idle"));
  pass();
  ASSERT_TRUE(bus.waitForCalls(3));
  got = bus.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].summary, QStringLiteral("Claude finished"));
  EXPECT_EQ(got[2].replaces, 1u) << "the id the service gave the first";
}

// The health page's controller over a real HostLink whose vlhost answers from a script:
// the load's command lines, freshness and the stale mark, what failures leave, overlapping
// and orphaned loads, the hand-overs on the manual clock, the updates' and the checks'
// fixes; and end to end with the built vlhost on This Computer.
#include <sys/utsname.h>

#include <QSignalSpy>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HealthSheetWorld.h"
#include "HelperTesting.h"
#include "TestSupport.h"
#include "health/CheckRows.h"
#include "health/HealthSheet.h"
#include "health/UpdateRows.h"
#include "link/Attention.h"

using namespace vl::app;
using namespace healthsheettest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class HealthSheetTest : public ::testing::Test {
 protected:
  std::unique_ptr<HealthSheet> makeSheet() {
    auto s = std::make_unique<HealthSheet>(w.link, recordingActions(w.log));
    s->setClock(w.clock);
    return s;
  }
  void load(HealthSheet& s, bool fresh) { bridgetest::run(HealthSheet::load(&s, fresh)); }

  World w;
};

}  // namespace

TEST_F(HealthSheetTest, LoadReadsStatusThenSurveyWithTheEffectiveFreshness) {
  struct Case {
    bool fresh;
    bool stale;
    std::vector<std::string> lines;
  };
  for (const Case& c : std::vector<Case>{
           {false, false, {"health status", "health github"}},
           {true, false, {"health status -fresh", "health github -fresh"}},
           {false, true, {"health status -fresh", "health github -fresh"}},
       }) {
    World world;
    world.reply("health status", statusLine());
    world.reply("health status -fresh", statusLine());
    world.reply("health github", reposLine({"o/a"}));
    world.reply("health github -fresh", reposLine({"o/a"}));
    c.stale ? world.link->healthWatch().markStale() : world.link->healthWatch().clearStale();
    HealthSheet sheet(world.link, {});
    bridgetest::run(HealthSheet::load(&sheet, c.fresh));
    EXPECT_EQ(world.commands(), c.lines) << c.fresh << c.stale;
    for (const World::Exec& e : world.execs()) EXPECT_EQ(e.timeoutMs, 120000) << e.arguments;
    EXPECT_FALSE(world.link->healthWatch().stale());
    ASSERT_TRUE(sheet.status());
    EXPECT_EQ(sheet.systemName(), QStringLiteral("Debian GNU/Linux"));
    ASSERT_TRUE(sheet.repos());
    EXPECT_EQ(sheet.repos()->size(), 1);
    EXPECT_FALSE(sheet.problem() || sheet.repoProblem());
    EXPECT_EQ(world.link->healthWatch().lastRepos(), sheet.repos()) << "the attention list took the survey";
  }
}

TEST_F(HealthSheetTest, SummaryAndSectionsFollowTheReport) {
  auto s = makeSheet();
  w.reply("health status", statusLine(R"({"system":{"name":""},"checks":[{"id":"perm_ssh","title":"t","status":"ok","detail":""}]})"));
  w.reply("health status", statusLine(R"({"updates":{"total":3,"names":["a","b","c"]},
      "checks":[{"id":"srv_old_claude","title":"t","status":"warn","detail":"d"}]})"));
  w.reply("health github", reposLine());
  load(*s, false);
  EXPECT_EQ(s->systemName(), QStringLiteral("This server"));
  EXPECT_TRUE(s->attention().isEmpty());
  EXPECT_EQ(s->summary(), QStringLiteral("Everything looks good"));
  EXPECT_FALSE(s->hasServerChecks());
  load(*s, false);
  EXPECT_FALSE(s->attention().isEmpty());
  EXPECT_EQ(s->summary(), attentionSummary(s->attention()));
  EXPECT_NE(s->summary(), QStringLiteral("Everything looks good"));
  EXPECT_TRUE(s->hasServerChecks());
  EXPECT_EQ(w.link->healthAttention(), s->attention());
}

TEST_F(HealthSheetTest, FailuresKeepWhatWasShownAndTheStaleMark) {
  auto s = makeSheet();
  // the first status fails: the problem shows; the survey still runs
  w.reply("health status -fresh", failureLine("vlhost could not read the updates"));
  w.reply("health status -fresh", statusLine());
  w.reply("health github -fresh", reposLine({"o/a"}));
  w.link->healthWatch().markStale();
  load(*s, false);
  EXPECT_FALSE(s->status());
  EXPECT_EQ(s->problem(), QStringLiteral("vlhost could not read the updates"));
  EXPECT_TRUE(s->repos());
  EXPECT_TRUE(w.link->healthWatch().stale()) << "a failed read keeps asking for fresh data";

  // a status, then a failing status and survey: the report and the projects stay
  load(*s, true);
  ASSERT_TRUE(s->status());
  EXPECT_FALSE(s->problem());
  EXPECT_FALSE(w.link->healthWatch().stale());
  w.reply("health status", failureLine("gone"));
  w.reply("health github", failureLine("this server is not signed in to GitHub"));
  load(*s, false);
  EXPECT_TRUE(s->status());
  EXPECT_EQ(s->problem(), QStringLiteral("gone"));
  EXPECT_EQ(s->repoProblem(), QStringLiteral("this server is not signed in to GitHub"));
  ASSERT_TRUE(s->repos());
  EXPECT_EQ(s->repos()->size(), 1);
  EXPECT_FALSE(w.link->healthWatch().stale()) << "it was not stale before this load";

  // a reply that does not decode: its description
  w.reply("health status", R"({"system":5})");
  auto fresh = makeSheet();
  load(*fresh, false);
  ASSERT_TRUE(fresh->problem());
  EXPECT_FALSE(fresh->problem()->isEmpty());
  EXPECT_FALSE(fresh->status());
}

TEST_F(HealthSheetTest, OverlappingLoadsApplyTheirAnswersInArrivalOrder) {
  auto s = makeSheet();
  // the first load's status comes late, the second's at once
  auto slow = w.late("health status", statusLine(R"({"system":{"name":"first"}})"));
  w.reply("health status", statusLine(R"({"system":{"name":"second"}})"));
  w.reply("health github", reposLine({"o/one"}));
  bridgetest::Outcome<void> first, second;
  auto a = bridgetest::collect(HealthSheet::load(s.get(), false), &first);
  ASSERT_TRUE(bridgetest::spinUntil([&] { return slow->arrivals() == 1; }));
  auto b = bridgetest::collect(HealthSheet::load(s.get(), false), &second);
  ASSERT_TRUE(bridgetest::spinUntil([&] { return second.finished; }));
  EXPECT_EQ(s->systemName(), QStringLiteral("second"));
  slow->open();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return first.finished; }));
  EXPECT_EQ(s->systemName(), QStringLiteral("first")) << "the later answer wins";
  EXPECT_TRUE(s->repos());
}

TEST_F(HealthSheetTest, AClosedPageIgnoresLateAnswersButTheCallsGoOn) {
  auto s = makeSheet();
  auto slow = w.late("health status", statusLine());
  w.reply("health github", reposLine());
  s->appeared();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return slow->arrivals() == 1; }));
  QPointer<HealthSheet> watched(s.get());
  s.reset();
  slow->open();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return w.commands().size() == 2; }));
  EXPECT_EQ(w.commands().back(), "health github");
  EXPECT_FALSE(w.link->healthAttention()) << "the gone page's report changed nothing";

  // a view that went away: the controller stays, its state does not change
  auto kept = makeSheet();
  kept->disappeared();
  load(*kept, false);
  EXPECT_FALSE(kept->status() || kept->repos() || kept->problem());
}

TEST_F(HealthSheetTest, HandOversCloseAtOnceAndActLaterEvenWithoutThePage) {
  struct Case {
    const char* name;
    std::function<void(HealthSheet&)> act;
    QString call;
    bool stale;
  };
  const std::vector<Case> cases{
      {"restart", [](HealthSheet& s) { s.setConfirmRestart(true); s.restart(); },
       QStringLiteral("terminal Restart server | sudo reboot"), true},
      {"command", [](HealthSheet& s) { s.handOverCommand(QStringLiteral("Update"), QStringLiteral("sudo apt-get upgrade")); },
       QStringLiteral("terminal Update | sudo apt-get upgrade"), true},
      {"prompt", [](HealthSheet& s) { s.handOverPrompt(QStringLiteral("Fix"), QStringLiteral("Please fix"), QStringLiteral("/src/a")); },
       QStringLiteral("ask Fix | Please fix | /src/a"), true},
      {"prompt without folder", [](HealthSheet& s) { s.handOverPrompt(QStringLiteral("Fix"), QStringLiteral("p"), std::nullopt); },
       QStringLiteral("ask Fix | p | none"), true},
      {"tools", [](HealthSheet& s) { s.showTools(); }, QStringLiteral("tools"), false},
  };
  for (const Case& c : cases) {
    w.log->calls.clear();
    w.link->healthWatch().clearStale();
    auto s = makeSheet();
    QSignalSpy closed(s.get(), &ServerSheet::closed);
    c.act(*s);
    EXPECT_EQ(closed.count(), 1) << c.name;
    EXPECT_FALSE(s->confirmRestart()) << c.name;
    EXPECT_EQ(w.link->healthWatch().stale(), c.stale) << c.name;
    s.reset();  // the presenter drops the page
    w.clock.advance(599ms);
    EXPECT_TRUE(w.log->calls.isEmpty()) << c.name;
    w.clock.advance(1ms);
    EXPECT_EQ(w.log->calls, QStringList{c.call}) << c.name;
    w.clock.advance(5s);
    EXPECT_EQ(w.log->calls.size(), 1) << c.name << ": once";
  }
}

namespace {

}  // namespace

// The page over This Computer's link and the built vlhost: "health status" decoded, and the
// survey's refusal from a gh that is not signed in. sudo, apt-get and the other system
// programs are refusing stand-ins in a temporary HOME, so nothing touches this machine.
TEST(HealthSheetForReal, TheBuiltHostAgentAnswersThePage) {
  if (!helpertest::onAmd64()) GTEST_SKIP() << "the built vlhost is the amd64 build only on x86_64";
  ASSERT_TRUE(fs::exists(helpertest::builtVlhost())) << helpertest::builtVlhost();
  helpertest::LocalHome home;
  vltest::TempDir resources{"vl-health-sheet-res"};
  helpertest::package(helpertest::builtVlhost(), resources.path(), "vlhost-linux-amd64");
  for (const char* p : {"sudo", "apt-get", "systemctl", "ss", "docker", "last", "getent", "npm", "dnf", "needs-restarting"})
    home.shim(p, "#!/bin/sh\nexit 1\n");
  home.shim("gh", "#!/bin/sh\necho 'You are not logged into any GitHub hosts.' >&2\nexit 1\n");
  fs::create_directories(home.path() + "/.vlhost/cache");
  vltest::writeFile(home.path() + "/.vlhost/cache/slow-checks.running", "");
  qputenv("VLHOST_NPM_REGISTRY", "https://127.0.0.1:1/");

  auto computer = std::make_shared<helpertest::LocalLink>(resources.path());
  std::shared_ptr<HostLink> link(computer, &computer->link);
  HealthSheet sheet(link, {});
  bridgetest::run(HealthSheet::load(&sheet, false));
  qunsetenv("VLHOST_NPM_REGISTRY");
  ASSERT_TRUE(sheet.status()) << sheet.problem().value_or(QString()).toStdString();
  EXPECT_EQ(sheet.status()->helper, QStringLiteral("0.6.1"));
  EXPECT_FALSE(sheet.status()->checks.isEmpty());
  EXPECT_FALSE(sheet.problem());
  EXPECT_EQ(sheet.repoProblem(), QStringLiteral("this server is not signed in to GitHub"));
  EXPECT_FALSE(sheet.repos());
  EXPECT_TRUE(link->healthAttention()) << "the link's attention list took the report";
}

namespace {

// A report whose "Updates" rows carry every kind of button: Install, Restart, Fix, Ask
// Claude (source), Turn on, Update (Claude Code), Update all and two tools' Update.
const std::string kBusyPatch = R"({"updates":{"total":2,"security":1,"restart":true,"auto":"off",
    "unverified":["cli.github.com","repo.example.org"]},
    "claude":{"installed":"2.1.3","latest":"2.1.7"},
    "tools":[{"id":"gh","name":"GitHub CLI","installed":"2.0","latest":"2.1","command":"sudo apt-get install -y gh"},
             {"id":"x","name":"it's","installed":"1","latest":"2","command":"npm i -g x"}]})";

int rowIndex(const HealthSheet& s, const QString& title) {
  const QVariantList rows = s.updateRowsValue();
  for (int i = 0; i < rows.size(); ++i)
    if (rows[i].toMap().value(QStringLiteral("title")).toString() == title) return i;
  return -1;
}

}  // namespace

TEST_F(HealthSheetTest, UpdateButtonsHandOverTheirLines) {
  struct Case {
    std::string patch;
    QString row;
    QString call;  // empty: the restart confirmation
  };
  const std::vector<Case> cases{
      {kBusyPatch, QStringLiteral("System"), QStringLiteral("terminal Install updates | ") + installUpdatesCommand(QStringLiteral("apt"))},
      {R"({"system":{"manager":"dnf"}})", QStringLiteral("System"), QStringLiteral("terminal Check for updates | sudo dnf check-update")},
      {kBusyPatch, QStringLiteral("Restart needed"), {}},
      {kBusyPatch, QStringLiteral("Updates from repo.example.org are skipped"),
       QStringLiteral("ask Package source key | ") + sourceKeyPrompt(QStringLiteral("repo.example.org")) + QStringLiteral(" | none")},
      {R"({"updates":{"covered":false}})", QStringLiteral("System"),
       QStringLiteral("ask Server updates | ") + serverUpdatesPrompt() + QStringLiteral(" | none")},
      {kBusyPatch, QStringLiteral("Claude Code"), QStringLiteral("terminal Update Claude Code | claude update")},
      {kBusyPatch, QStringLiteral("it's"), QStringLiteral("terminal Update it's | npm i -g x")},
      {kBusyPatch, QStringLiteral("Tools"),
       QStringLiteral("terminal Update tools | echo; echo '== GitHub CLI'; sudo apt-get install -y gh; echo; echo '== it'\\''s'; npm i -g x")},
  };
  for (const Case& c : cases) {
    World world;
    world.reply("health status", statusLine(c.patch));
    world.reply("health github", reposLine());
    HealthSheet sheet(world.link, recordingActions(world.log));
    sheet.setClock(world.clock);
    bridgetest::run(HealthSheet::load(&sheet, false));
    const int index = rowIndex(sheet, c.row);
    ASSERT_GE(index, 0) << c.row.toStdString();
    sheet.updateAction(index);
    world.clock.advance(600ms);
    if (c.call.isEmpty()) {
      EXPECT_TRUE(sheet.confirmRestart());
      EXPECT_TRUE(world.log->calls.isEmpty());
    } else {
      EXPECT_EQ(world.log->calls, QStringList{c.call}) << c.row.toStdString();
      EXPECT_TRUE(world.link->healthWatch().stale());
    }
  }
}

TEST_F(HealthSheetTest, FixesLoadAnewOrFallBackToTheTerminal) {
  const QString keyLine = QStringLiteral("terminal Renew the GitHub CLI key | ") + renewKeyCommand();
  const QString autoLine = QStringLiteral("terminal Automatic security updates | ") + autoUpdatesCommand();
  struct Case {
    const char* name;
    bool key;  // the source's Fix, else Turn on
    std::string fixReply;
    bool raw;  // the core's own failure
    QString call;  // empty: fixed, loaded anew
  };
  const std::vector<Case> cases{
      {"key fixed", true, R"({"ok":true})", false, {}},
      {"updates fixed", false, R"({"ok":true})", false, {}},
      {"key needs the password", true, R"({"ok":false,"code":"needs_admin","error":"this needs the server's admin password: x"})",
       false, keyLine},
      {"updates needs the password", false,
       R"({"ok":false,"code":"needs_admin","error":"this needs the server's admin password: x"})", false, autoLine},
      {"connection lost", false, R"({"code":"exec_failed","error":"connection lost","ok":false})", true, autoLine},
      {"time-out", true, R"({"code":"timeout","error":"command timed out","ok":false})", true, keyLine},
  };
  for (const Case& c : cases) {
    World world;
    const std::string fixLine = c.key ? "health fix -id 'apt-key-cli.github.com'" : "health fix -id 'updates'";
    world.reply("health status", statusLine(kBusyPatch));
    world.reply("health status -fresh", statusLine());
    world.reply("health github", reposLine());
    world.reply("health github -fresh", reposLine());
    auto gate = std::make_shared<fakecore::Gate>();
    if (c.raw) {
      world.replyRaw(fixLine, c.fixReply);
    } else {
      gate = world.late(fixLine, c.fixReply);
    }
    auto sheet = std::make_unique<HealthSheet>(world.link, recordingActions(world.log));
    sheet->setClock(world.clock);
    bridgetest::run(HealthSheet::load(sheet.get(), false));
    sheet->updateAction(rowIndex(*sheet, c.key ? QStringLiteral("Updates from cli.github.com are skipped")
                                               : QStringLiteral("Automatic security updates")));
    EXPECT_EQ(sheet->working(), c.key ? QStringLiteral("key") : QStringLiteral("updates")) << c.name;
    if (!c.raw) {
      ASSERT_TRUE(bridgetest::spinUntil([&] { return gate->arrivals() == 1; })) << c.name;
      // the source's Fix waits while something runs; Turn on does not
      const QVariantList rows = sheet->updateRowsValue();
      EXPECT_TRUE(rows[rowIndex(*sheet, QStringLiteral("Updates from cli.github.com are skipped"))].toMap()[QStringLiteral("guarded")].toBool());
      EXPECT_FALSE(rows[rowIndex(*sheet, QStringLiteral("Automatic security updates"))].toMap()[QStringLiteral("guarded")].toBool());
      gate->open();
    }
    ASSERT_TRUE(bridgetest::spinUntil([&] { return !sheet->working(); })) << c.name;
    const std::vector<World::Exec> execs = world.execs();
    ASSERT_GE(execs.size(), 3u) << c.name;
    EXPECT_EQ(execs[2].arguments, fixLine) << c.name;
    EXPECT_EQ(execs[2].timeoutMs, 30000) << c.name;
    world.clock.advance(600ms);
    if (c.call.isEmpty()) {
      EXPECT_EQ(world.commands(), (std::vector<std::string>{"health status", "health github", fixLine, "health status -fresh",
                                                            "health github -fresh"}))
          << c.name;
      EXPECT_EQ(rowIndex(*sheet, QStringLiteral("Restart needed")), -1) << c.name << ": the fresh report shows";
      EXPECT_TRUE(world.log->calls.isEmpty()) << c.name;
    } else {
      EXPECT_EQ(world.commands().size(), 3u) << c.name;
      EXPECT_EQ(world.log->calls, QStringList{c.call}) << c.name;
      EXPECT_FALSE(sheet->problemNote()) << c.name << ": never a note";
    }
  }
}

TEST_F(HealthSheetTest, AFixThatFailsAfterThePageClosedStillHandsOver) {
  w.reply("health status", statusLine(kBusyPatch));
  w.reply("health github", reposLine());
  auto gate = w.late("health fix -id 'updates'", R"({"ok":false,"code":"needs_admin","error":"no"})");
  auto s = makeSheet();
  load(*s, false);
  s->turnOnAutoUpdates();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return gate->arrivals() == 1; }));
  s->disappeared();
  s.reset();
  gate->open();
  // the hand-over waits its 0.6 s on the page's clock, which outlives it
  ASSERT_TRUE(bridgetest::spinUntil([&] {
    w.clock.advance(100ms);
    return !w.log->calls.isEmpty();
  }));
  EXPECT_EQ(w.log->calls, QStringList{QStringLiteral("terminal Automatic security updates | ") + autoUpdatesCommand()});
  EXPECT_TRUE(w.link->healthWatch().stale());
}

// "Turn on" over This Computer with the built vlhost: its sudo stand-in wants a password,
// so the host agent answers needs_admin and the page hands the line to a terminal. The
// stand-in refuses before anything is written: this machine's apt settings stay as they are.
TEST(HealthSheetForReal, TurningOnAutoUpdatesWithoutThePasswordHandsOverTheLine) {
  if (!helpertest::onAmd64()) GTEST_SKIP() << "the built vlhost is the amd64 build only on x86_64";
  if (!fs::exists("/usr/bin/apt-get")) GTEST_SKIP() << "the host agent fixes this only with apt";
  ASSERT_TRUE(fs::exists(helpertest::builtVlhost())) << helpertest::builtVlhost();
  const std::string autoUpgrades = "/etc/apt/apt.conf.d/20auto-upgrades";
  const bool hadFile = fs::exists(autoUpgrades);
  const std::string before = hadFile ? vltest::readFile(autoUpgrades) : std::string();
  helpertest::LocalHome home;
  vltest::TempDir resources{"vl-health-sheet-res"};
  helpertest::package(helpertest::builtVlhost(), resources.path(), "vlhost-linux-amd64");
  home.shim("sudo", "#!/bin/sh\necho \"sudo $*\" >> \"$HOME/sudo.log\"\necho 'sudo: a password is required' >&2\nexit 1\n");

  auto computer = std::make_shared<helpertest::LocalLink>(resources.path());
  std::shared_ptr<HostLink> link(computer, &computer->link);
  auto direct = bridgetest::run(link->fixCheck(QStringLiteral("updates")));
  EXPECT_NE(direct.errorText().find("this needs the server's admin password: "), std::string::npos) << direct.errorText();

  ManualClock clock;
  auto log = std::make_shared<ActionLog>();
  HealthSheet sheet(link, recordingActions(log));
  sheet.setClock(clock);
  sheet.turnOnAutoUpdates();
  EXPECT_EQ(sheet.working(), QStringLiteral("updates"));
  ASSERT_TRUE(bridgetest::spinUntil([&] { return !sheet.working(); }));
  clock.advance(600ms);
  EXPECT_EQ(log->calls, QStringList{QStringLiteral("terminal Automatic security updates | ") + autoUpdatesCommand()});
  EXPECT_TRUE(link->healthWatch().stale());
  EXPECT_NE(vltest::readFile(home.path() + "/sudo.log").find("sudo -n tee /etc/apt/apt.conf.d/20auto-upgrades"), std::string::npos);
  EXPECT_EQ(fs::exists(autoUpgrades), hadFile);
  if (hadFile) {
    EXPECT_EQ(vltest::readFile(autoUpgrades), before);
  }
}

namespace {

// Checks with every kind of action; the titles and details as the host agent might send.
const std::string kChecksPatch = R"({"checks":[
    {"id":"perm_keys","title":"Allowed keys file","status":"warn","detail":"Readable by others (0644). Should be 0600."},
    {"id":"perm_x'y","title":"It's \"odd\"","status":"warn","detail":"d"},
    {"id":"new_places","title":"New sign-in places","status":"warn","detail":"1 place not seen before."},
    {"id":"ssh_root","title":"Root sign-in","status":"warn","detail":"<b>Allowed</b>\nfor everyone."},
    {"id":"docker","title":"Docker","status":"warn","detail":"1 port open."},
    {"id":"updates","title":"Automatic updates","status":"warn","detail":"Off."},
    {"id":"perm_ssh","title":"SSH folder","status":"ok","detail":"Only your account can read it."},
    {"id":"srv_old_claude","title":"Old Claude Code sessions","status":"warn","detail":"2 sessions."}]})";

int checkIndex(const HealthSheet& s, const QString& id) {
  const QList<AuditCheck>& checks = s.status()->checks;
  for (int i = 0; i < checks.size(); ++i)
    if (checks[i].id == id) return i;
  return -1;
}

// A world whose first load shows kChecksPatch and whose fresh and plain reloads answer.
std::unique_ptr<HealthSheet> loadedSheet(World& world) {
  world.reply("health status", statusLine(kChecksPatch));
  world.reply("health github", reposLine());
  world.reply("health github -fresh", reposLine());
  world.reply("health status -fresh", statusLine(kChecksPatch));
  auto sheet = std::make_unique<HealthSheet>(world.link, recordingActions(world.log));
  sheet->setClock(world.clock);
  bridgetest::run(HealthSheet::load(sheet.get(), false));
  return sheet;
}

}  // namespace

TEST_F(HealthSheetTest, CheckFixesRunTheirLineThenLoadOrLeaveANote) {
  struct Case {
    const char* name;
    QString id;
    QString item;
    std::string fixLine;
    std::string reply;
    bool raw;  // the core's own failure
    std::vector<std::string> reload;  // after a success
    QString note;  // after a failure
  };
  const std::vector<Case> cases{
      {"perm fixed", QStringLiteral("perm_keys"), QStringLiteral("Fix"), "health fix -id 'perm_keys'", R"({"ok":true})", false,
       {"health status", "health github"}, {}},
      {"a quote in the id", QStringLiteral("perm_x'y"), QStringLiteral("Fix"), "health fix -id 'perm_x'\\''y'", R"({"ok":true})",
       false, {"health status", "health github"}, {}},
      {"old sessions restarted", QStringLiteral("srv_old_claude"), QStringLiteral("Fix"), "health fix -id 'srv_old_claude'",
       R"({"ok":true,"restarted":2})", false, {"health status -fresh", "health github -fresh"}, {}},
      {"it was me", QStringLiteral("new_places"), QStringLiteral("It was me"), "health fix -id 'ack_new_places'", R"({"ok":true})",
       false, {"health status -fresh", "health github -fresh"}, {}},
      {"refused", QStringLiteral("perm_keys"), QStringLiteral("Fix"), "health fix -id 'perm_keys'",
       R"({"ok":false,"code":"fix","error":"nothing to fix there"})", false, {},
       QStringLiteral("Could not fix Allowed keys file: nothing to fix there")},
      {"time-out", QStringLiteral("srv_old_claude"), QStringLiteral("Fix"), "health fix -id 'srv_old_claude'",
       R"({"code":"timeout","error":"command timed out","ok":false})", true, {},
       QStringLiteral("Could not fix Old Claude Code sessions: command timed out")},
      {"connection lost", QStringLiteral("perm_x'y"), QStringLiteral("Fix"), "health fix -id 'perm_x'\\''y'",
       R"({"code":"exec_failed","error":"connection lost","ok":false})", true, {},
       QStringLiteral("Could not fix It's \"odd\": connection lost")},
      {"not saved", QStringLiteral("new_places"), QStringLiteral("It was me"), "health fix -id 'ack_new_places'",
       R"({"ok":false,"code":"io","error":"cannot write the baseline"})", false, {},
       QStringLiteral("Could not save that: cannot write the baseline")},
  };
  for (const Case& c : cases) {
    World world;
    auto sheet = loadedSheet(world);
    std::shared_ptr<fakecore::Gate> gate;
    if (c.raw) {
      world.replyRaw(c.fixLine, c.reply);
    } else {
      gate = world.late(c.fixLine, c.reply);
    }
    sheet->checkAction(checkIndex(*sheet, c.id), c.item);
    EXPECT_EQ(sheet->working(), c.id) << c.name;
    if (gate) {
      ASSERT_TRUE(bridgetest::spinUntil([&] { return gate->arrivals() == 1; })) << c.name;
      EXPECT_EQ(sheet->working(), c.id) << c.name << ": until the answer";
      gate->open();
    }
    ASSERT_TRUE(bridgetest::spinUntil([&] { return !sheet->working(); })) << c.name;
    std::vector<std::string> want{"health status", "health github", c.fixLine};
    want.insert(want.end(), c.reload.begin(), c.reload.end());
    ASSERT_TRUE(bridgetest::spinUntil([&] { return world.commands().size() >= want.size(); })) << c.name;
    EXPECT_EQ(world.commands(), want) << c.name;
    EXPECT_EQ(world.execs()[2].timeoutMs, 30000) << c.name;
    if (c.note.isEmpty()) {
      EXPECT_FALSE(sheet->problemNote()) << c.name;
    } else {
      EXPECT_EQ(sheet->problemNote(), c.note) << c.name;
    }
    world.clock.advance(1s);
    EXPECT_TRUE(world.log->calls.isEmpty()) << c.name << ": nothing handed over";
    EXPECT_FALSE(world.link->healthWatch().stale()) << c.name;
  }
}

TEST_F(HealthSheetTest, ASecondFailedFixReplacesTheNoteAndNothingClearsIt) {
  auto s = loadedSheet(w);
  w.reply("health fix -id 'perm_keys'", failureLine("first"));
  w.reply("health fix -id 'perm_keys'", R"({"ok":true})");
  w.reply("health fix -id 'ack_new_places'", failureLine("second"));
  const auto press = [&](const char* id, const char* item) {
    s->checkAction(checkIndex(*s, QString::fromUtf8(id)), QString::fromUtf8(item));
    ASSERT_TRUE(bridgetest::spinUntil([&] { return !s->working(); }));
  };
  press("perm_keys", "Fix");
  EXPECT_EQ(s->problemNote(), QStringLiteral("Could not fix Allowed keys file: first"));
  press("new_places", "It was me");
  EXPECT_EQ(s->problemNote(), QStringLiteral("Could not save that: second"));
  press("perm_keys", "Fix");  // fixed now, and the page loaded again
  load(*s, true);
  EXPECT_EQ(s->problemNote(), QStringLiteral("Could not save that: second"));
}

TEST_F(HealthSheetTest, AFixStillReachesTheServerWhenThePageCloses) {
  for (const bool fails : {false, true}) {
    World world;
    auto s = loadedSheet(world);
    auto gate = world.late("health fix -id 'perm_keys'", fails ? failureLine("nothing to fix there") : R"({"ok":true})");
    s->checkAction(checkIndex(*s, QStringLiteral("perm_keys")), QStringLiteral("Fix"));
    ASSERT_TRUE(bridgetest::spinUntil([&] { return gate->arrivals() == 1; }));
    // the view goes: the controller stays a moment, then the presenter drops it too
    s->disappeared();
    gate->open();
    settle();
    EXPECT_FALSE(s->problemNote()) << fails;
    s.reset();
    settle();
    EXPECT_EQ(world.commands(), (std::vector<std::string>{"health status", "health github", "health fix -id 'perm_keys'"}))
        << fails << ": no reload for a gone page";
    EXPECT_TRUE(world.log->calls.isEmpty()) << fails;
  }
}

TEST_F(HealthSheetTest, CheckButtonsHandOverOrWaitAsTheirRowSays) {
  const QString general = QStringLiteral(
      " Explain in plain words what this means and the safest way to fix it. Do not change anything without asking me first, "
      "and make sure I cannot lose access to the server.");
  struct Case {
    QString id;
    QString item;
    bool working;   // something else runs meanwhile
    QString call;   // empty: nothing happens
  };
  const std::vector<Case> cases{
      {QStringLiteral("ssh_root"), QStringLiteral("Ask Claude"), false,
       QStringLiteral("ask Root sign-in | On this server, the check \"Root sign-in\" says: <b>Allowed</b>\nfor everyone.") + general +
           QStringLiteral(" | none")},
      {QStringLiteral("docker"), QStringLiteral("Ask Claude"), true,
       QStringLiteral("ask Docker | On this server, the check \"Docker\" says: 1 port open. Explain in plain words what is exposed "
                      "and the safest way to close it. Before any firewall change, make sure SSH and Tailscale stay reachable so I "
                      "cannot be locked out. Ask me before changing anything. | none")},
      {QStringLiteral("new_places"), QStringLiteral("Ask Claude"), false,
       QStringLiteral("ask New sign-in places | On this server, the check \"New sign-in places\" says: 1 place not seen before.") +
           general + QStringLiteral(" If it was not me, help me lock the server down without losing my own access. | none")},
      // the menu and Fix wait while something runs
      {QStringLiteral("new_places"), QStringLiteral("Ask Claude"), true, {}},
      {QStringLiteral("new_places"), QStringLiteral("It was me"), true, {}},
      {QStringLiteral("perm_keys"), QStringLiteral("Fix"), true, {}},
      // what a row does not offer
      {QStringLiteral("ssh_root"), QStringLiteral("Fix"), false, {}},
      {QStringLiteral("perm_keys"), QStringLiteral("Ask Claude"), false, {}},
      {QStringLiteral("updates"), QStringLiteral("Ask Claude"), false, {}},
      {QStringLiteral("perm_ssh"), QStringLiteral("Fix"), false, {}},
  };
  for (const Case& c : cases) {
    World world;
    auto s = loadedSheet(world);
    if (c.working) s->setWorking(QStringLiteral("key"));
    QSignalSpy closed(s.get(), &ServerSheet::closed);
    s->checkAction(checkIndex(*s, c.id), c.item);
    world.clock.advance(600ms);
    settle();
    const std::string name = c.id.toStdString() + " " + c.item.toStdString();
    EXPECT_EQ(world.commands().size(), 2u) << name << ": no fix ran";
    EXPECT_EQ(s->working(), c.working ? std::optional<QString>(QStringLiteral("key")) : std::nullopt) << name;
    if (c.call.isEmpty()) {
      EXPECT_EQ(closed.count(), 0) << name;
      EXPECT_TRUE(world.log->calls.isEmpty()) << name;
    } else {
      EXPECT_EQ(closed.count(), 1) << name;
      EXPECT_EQ(world.log->calls, QStringList{c.call}) << name;
      EXPECT_TRUE(world.link->healthWatch().stale()) << name;
    }
  }
  // out of range, and before any report
  World world;
  HealthSheet empty(world.link, recordingActions(world.log));
  empty.checkAction(0, QStringLiteral("Fix"));
  auto s = loadedSheet(world);
  s->checkAction(-1, QStringLiteral("Fix"));
  s->checkAction(99, QStringLiteral("Ask Claude"));
  EXPECT_FALSE(s->working());
  EXPECT_EQ(world.commands().size(), 2u);
}

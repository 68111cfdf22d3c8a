// The health page's "GitHub projects" over a real HostLink whose vlhost answers from a
// script: the turn-on routine one project at a time with its records, failures and note,
// what its buttons start or hand over and what waits meanwhile, the routine after the page
// closed; and end to end with the built vlhost on This Computer and a gh stand-in.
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
#include "health/HealthSheet.h"
#include "health/RepoRows.h"

using namespace vl::app;
using namespace healthsheettest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// A survey or turn-on reply listing these projects.
std::string reposReply(const std::vector<json>& repos) { return json{{"repos", repos}}.dump(); }

json off(const std::string& name) { return healthtest::repoObject(false, false, -1, true, name); }
json on(const std::string& name, int open = 0) { return healthtest::repoObject(true, true, open, true, name); }

std::string dependabot(const std::string& repo) { return "health dependabot -repo '" + repo + "'"; }

// The details of the page's rows, in order ("name: detail").
QStringList details(const HealthSheet& s) {
  QStringList out;
  for (const QVariant& v : s.repoRowsValue()) {
    const QVariantMap m = v.toMap();
    out << m[QStringLiteral("name")].toString() + QStringLiteral(": ") + m[QStringLiteral("detail")].toString();
  }
  return out;
}

QString action(const HealthSheet& s, int row) {
  return s.repoRowsValue().value(row).toMap().value(QStringLiteral("action")).toString();
}

class HealthSheetRepos : public ::testing::Test {
 protected:
  // A page whose first load shows the quiet report and these projects.
  std::unique_ptr<HealthSheet> loaded(World& world, const std::vector<json>& repos) {
    world.reply("health status", statusLine());
    world.reply("health github", reposReply(repos));
    auto s = std::make_unique<HealthSheet>(world.link, recordingActions(world.log));
    s->setClock(world.clock);
    bridgetest::run(HealthSheet::load(s.get(), false));
    return s;
  }

  World w;
};

}  // namespace

TEST_F(HealthSheetRepos, TurnOnGoesOneProjectAtATimeThenNamesTheFailures) {
  struct Answer {
    std::string out;
    bool raw = false;  // the core's own failure
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // for o/api, o/web, o/db
    QStringList rows;             // after the routine
    QString note;                 // empty: none
  };
  const std::string refused = failureLine("HTTP 403: Must have admin rights to Repository.");
  const std::string timedOut = R"({"code":"timeout","error":"command timed out","ok":false})";
  const std::string lost = R"({"code":"exec_failed","error":"connection lost","ok":false})";
  const std::vector<Case> cases{
      {"two of three fail",
       {{refused}, {reposReply({on("o/web", 2)})}, {timedOut, true}},
       {QStringLiteral("api: Off"), QStringLiteral("web: 2 open alerts"), QStringLiteral("db: Off"), QStringLiteral("done: On, nothing open")},
       QStringLiteral("Could not turn on Dependabot for api, db. GitHub may need you to sign in again.")},
      {"the connection drops in the middle",
       {{reposReply({on("o/api")})}, {lost, true}, {reposReply({on("o/db", 1)})}},
       {QStringLiteral("api: On, nothing open"), QStringLiteral("web: Off"), QStringLiteral("db: 1 open alert"),
        QStringLiteral("done: On, nothing open")},
       QStringLiteral("Could not turn on Dependabot for web. GitHub may need you to sign in again.")},
      {"no record, another repo's record, a record",
       {{reposReply({})}, {reposReply({on("o/done", 5)})}, {reposReply({on("o/db"), on("o/api")})}},
       {QStringLiteral("api: Off"), QStringLiteral("web: Off"), QStringLiteral("db: On, nothing open"),
        QStringLiteral("done: On, nothing open")},
       {}},
  };
  for (const Case& c : cases) {
    World world;
    auto s = loaded(world, {off("o/api"), off("o/web"), off("o/db"), on("o/done")});
    const std::vector<std::string> repos{"o/api", "o/web", "o/db"};
    std::vector<std::shared_ptr<fakecore::Gate>> gates;
    for (size_t i = 0; i < repos.size(); ++i) {
      if (c.answers[i].raw) {
        world.replyRaw(dependabot(repos[i]), c.answers[i].out);
        gates.push_back(nullptr);
      } else {
        gates.push_back(world.late(dependabot(repos[i]), c.answers[i].out));
      }
    }
    ASSERT_EQ(s->turnOnAllLabelValue(), QStringLiteral("Turn on Dependabot for all 3")) << c.name;
    s->turnOnAll();
    // one command at a time: the next goes out only once the one before has answered
    for (size_t i = 0; i < repos.size(); ++i) {
      // an answer that does not wait may already have moved the routine on
      if (!gates[i]) {
        ASSERT_TRUE(bridgetest::spinUntil([&] { return s->working() != QString::fromStdString(repos[i]); })) << c.name;
        continue;
      }
      EXPECT_EQ(s->working(), QString::fromStdString(repos[i])) << c.name << " " << i;
      EXPECT_EQ(action(*s, int(i)), QStringLiteral("working")) << c.name << " " << i;
      ASSERT_TRUE(bridgetest::spinUntil([&] { return gates[i]->arrivals() == 1; })) << c.name << " " << i;
      // the gate holds the core's thread: only this thread's events can run meanwhile
      for (int k = 0; k < 5; ++k) QCoreApplication::processEvents();
      EXPECT_EQ(world.commands().size(), 2 + i + 1) << c.name << " " << i;
      EXPECT_FALSE(s->problemNote()) << c.name << ": the note comes at the end";
      gates[i]->open();
      ASSERT_TRUE(bridgetest::spinUntil([&] { return s->working() != QString::fromStdString(repos[i]); })) << c.name;
    }
    ASSERT_TRUE(bridgetest::spinUntil([&] { return !s->working(); })) << c.name;
    std::vector<std::string> want{"health status", "health github"};
    for (const std::string& r : repos) want.push_back(dependabot(r));
    EXPECT_EQ(world.commands(), want) << c.name;
    for (size_t i = 2; i < want.size(); ++i) EXPECT_EQ(world.execs()[i].timeoutMs, 60000) << c.name;
    EXPECT_EQ(details(*s), c.rows) << c.name;
    if (c.note.isEmpty()) {
      EXPECT_FALSE(s->problemNote()) << c.name;
    } else {
      EXPECT_EQ(s->problemNote(), c.note) << c.name;
    }
    // the link's attention list took the routine's end state
    EXPECT_EQ(world.link->healthWatch().lastRepos(), s->repos()) << c.name;
    EXPECT_EQ(world.link->healthAttention(), s->attention()) << c.name;
    world.clock.advance(1s);
    EXPECT_TRUE(world.log->calls.isEmpty()) << c.name;
    EXPECT_FALSE(world.link->healthWatch().stale()) << c.name;
  }
}

TEST_F(HealthSheetRepos, ARecordTakesTheFirstOfItsRepoInTheListShownNow) {
  auto s = loaded(w, {off("o/a"), on("o/x")});
  auto gate = w.late(dependabot("o/a"), reposReply({on("o/a", 3)}));
  s->repoAction(0);
  ASSERT_TRUE(bridgetest::spinUntil([&] { return gate->arrivals() == 1; }));
  // a reload answers meanwhile, with the project twice and further down
  w.reply("health status -fresh", statusLine());
  w.reply("health github -fresh", reposReply({on("o/new"), off("o/a"), off("o/a")}));
  bridgetest::run(HealthSheet::load(s.get(), true));
  EXPECT_EQ(s->working(), QStringLiteral("o/a"));
  gate->open();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return !s->working(); }));
  EXPECT_EQ(details(*s), (QStringList{QStringLiteral("new: On, nothing open"), QStringLiteral("a: 3 open alerts"),
                                      QStringLiteral("a: Off")}));
  EXPECT_FALSE(s->problemNote());
}

TEST_F(HealthSheetRepos, ButtonsStartHandOverOrWaitAsTheirRowsSay) {
  struct Case {
    const char* name;
    std::function<void(HealthSheet&)> press;
    bool working;           // something else runs meanwhile
    std::string command;    // the turn-on it starts; empty: none
    QString call;           // the hand-over; empty: none
  };
  const QString web = projectAlertsPrompt(RepoSecurity::fromJson(on("acme/web", 1)));
  const QString all = QStringLiteral("These projects on this server have open Dependabot alerts on GitHub: acme/web in /src/acme/web (1), "
                                     "acme/<b>api</b> in /src/acme/<b>api</b> (4). Go through them one at a time and fix them. ") +
                      packageFixInstructions();
  const std::vector<Case> cases{
      {"Turn on", [](HealthSheet& s) { s.repoAction(2); }, false, dependabot("acme/off"), {}},
      {"Turn on for all", [](HealthSheet& s) { s.turnOnAll(); }, false, dependabot("acme/off"), {}},
      {"Ask Claude", [](HealthSheet& s) { s.repoAction(0); }, false, {},
       QStringLiteral("ask Dependabot alerts | ") + web + QStringLiteral(" | /src/acme/web")},
      {"Ask Claude while working", [](HealthSheet& s) { s.repoAction(0); }, true, {},
       QStringLiteral("ask Dependabot alerts | ") + web + QStringLiteral(" | /src/acme/web")},
      {"Fix all", [](HealthSheet& s) { s.fixAllAlerts(); }, false, {},
       QStringLiteral("ask Fix Dependabot alerts | ") + all + QStringLiteral(" | none")},
      // what waits while something runs
      {"Turn on while working", [](HealthSheet& s) { s.repoAction(2); }, true, {}, {}},
      {"Turn on for all while working", [](HealthSheet& s) { s.turnOnAll(); }, true, {}, {}},
      {"Fix all while working", [](HealthSheet& s) { s.fixAllAlerts(); }, true, {}, {}},
      // what a row does not offer
      {"a row without a button", [](HealthSheet& s) { s.repoAction(3); }, false, {}, {}},
      {"out of range", [](HealthSheet& s) { s.repoAction(5); s.repoAction(-1); }, false, {}, {}},
  };
  for (const Case& c : cases) {
    World world;
    json api = healthtest::repoObject(true, true, 4, false, "acme/<b>api</b>");
    json offAndLocked = healthtest::repoObject(false, false, -1, false, "acme/locked");
    auto s = loaded(world, {on("acme/web", 1), api, off("acme/off"), offAndLocked, off("acme/off2")});
    world.reply(dependabot("acme/off"), reposReply({on("acme/off")}));
    world.reply(dependabot("acme/off2"), reposReply({on("acme/off2")}));
    if (c.working) s->setWorking(QStringLiteral("key"));
    QSignalSpy closed(s.get(), &ServerSheet::closed);
    c.press(*s);
    if (!c.command.empty()) {
      ASSERT_TRUE(bridgetest::spinUntil([&] { return !s->working(); })) << c.name;
    }
    world.clock.advance(600ms);
    settle();
    const std::vector<std::string> commands = world.commands();
    if (c.command.empty()) {
      EXPECT_EQ(commands.size(), 2u) << c.name << ": nothing turned on";
    } else {
      ASSERT_GE(commands.size(), 3u) << c.name;
      EXPECT_EQ(commands[2], c.command) << c.name;
    }
    if (c.call.isEmpty()) {
      EXPECT_EQ(closed.count(), 0) << c.name;
      EXPECT_TRUE(world.log->calls.isEmpty()) << c.name;
    } else {
      EXPECT_EQ(closed.count(), 1) << c.name;
      EXPECT_EQ(world.log->calls, QStringList{c.call}) << c.name;
      EXPECT_TRUE(world.link->healthWatch().stale()) << c.name;
    }
    EXPECT_EQ(s->working(), c.working ? std::optional<QString>(QStringLiteral("key")) : std::nullopt) << c.name;
  }
  // "Turn on" turns on only its row; "Turn on for all" every project it counts, in order
  World world;
  auto s = loaded(world, {off("o/a"), on("o/b"), off("o/c")});
  world.reply(dependabot("o/a"), reposReply({on("o/a")}));
  world.reply(dependabot("o/c"), reposReply({on("o/c")}));
  s->turnOnAll();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return !s->working(); }));
  EXPECT_EQ(world.commands(), (std::vector<std::string>{"health status", "health github", dependabot("o/a"), dependabot("o/c")}));
  EXPECT_TRUE(s->turnOnAllLabelValue().isEmpty()) << "nothing left to turn on";

  // before the survey has answered, nothing is offered
  HealthSheet empty(world.link, recordingActions(world.log));
  empty.turnOnAll();
  empty.fixAllAlerts();
  empty.repoAction(0);
  EXPECT_FALSE(empty.working());
  EXPECT_TRUE(empty.repoRowsValue().isEmpty());
}

TEST_F(HealthSheetRepos, ClosingThePageLetsTheRoutineRunOn) {
  auto s = loaded(w, {off("o/a"), off("o/b")});
  EXPECT_EQ(w.link->healthAttention(), QStringList{QStringLiteral("Dependabot off on 2 projects")});
  auto gate = w.late(dependabot("o/a"), reposReply({on("o/a")}));
  w.reply(dependabot("o/b"), failureLine("HTTP 403"));
  s->turnOnAll();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return gate->arrivals() == 1; }));
  s->disappeared();
  s.reset();
  gate->open();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return w.commands().size() == 4; }));
  EXPECT_EQ(w.commands().back(), dependabot("o/b"));
  // the link's list follows what the routine turned on
  ASSERT_TRUE(bridgetest::spinUntil([&] {
    settle();
    return w.link->healthAttention() == QStringList{QStringLiteral("Dependabot off on 1 project")};
  }));
  ASSERT_TRUE(w.link->healthWatch().lastRepos());
  EXPECT_TRUE(dependabotOn(w.link->healthWatch().lastRepos()->at(0)));
  EXPECT_TRUE(w.log->calls.isEmpty());
}

namespace {

// gh as the host agent drives it, over files in $HOME/gh: "auth" succeeds; "api X" prints
// the file named after X ('/', '?', '&', '=' as '_') and fails without one; "api -X PUT X"
// fails when X.refuse exists, else writes "true" into X's file, which turns that setting on.
const char kGh[] = R"SH(#!/bin/sh
echo "$*" >> "$HOME/gh.log"
[ "$1" = auth ] && exit 0
shift
put=
[ "$1" = -X ] && { put=1; shift 2; }
f="$HOME/gh/$(printf '%s' "$1" | tr '/?&=' '____')"
if [ -n "$put" ]; then
  [ -e "$f.refuse" ] && { echo "HTTP 403: Must have admin rights to Repository." >&2; exit 1; }
  echo true > "$f"
  exit 0
fi
[ -f "$f" ] || { echo "HTTP 404: Not Found" >&2; exit 1; }
cat "$f"
)SH";

}  // namespace

// The survey and a turn-on for two throwaway projects with GitHub origins, over This
// Computer's link with the built vlhost, the gh stand-in above and refusing stand-ins of
// sudo, apt-get and the other system programs in a temporary HOME.
TEST(HealthSheetForReal, DependabotTurnsOnOneProjectAndNotesTheOneGitHubRefuses) {
  if (!helpertest::onAmd64()) GTEST_SKIP() << "the built vlhost is the amd64 build only on x86_64";
  ASSERT_TRUE(fs::exists(helpertest::builtVlhost())) << helpertest::builtVlhost();
  helpertest::LocalHome home;
  vltest::TempDir resources{"vl-health-sheet-res"};
  helpertest::package(helpertest::builtVlhost(), resources.path(), "vlhost-linux-amd64");
  for (const char* p : {"sudo", "apt-get", "systemctl", "ss", "docker", "last", "getent", "npm", "dnf", "needs-restarting"})
    home.shim(p, "#!/bin/sh\nexit 1\n");
  home.shim("gh", kGh);
  fs::create_directories(home.path() + "/.vlhost/cache");
  vltest::writeFile(home.path() + "/.vlhost/cache/slow-checks.running", "");
  const std::string gh = home.path() + "/gh/";
  fs::create_directories(gh);
  for (const char* repo : {"ann_alpha", "ann_beta"}) {
    vltest::writeFile(gh + "repos_" + repo, "true\n");  // the account may change it
    vltest::writeFile(gh + "repos_" + repo + "_automated-security-fixes", "false\n");
  }
  vltest::writeFile(gh + "repos_ann_beta_vulnerability-alerts.refuse", "");
  const auto project = [&](const std::string& folder, const std::string& origin) {
    const std::string dir = home.path() + "/" + folder;
    fs::create_directories(dir);
    const auto init = vltest::run({"git", "-C", dir, "init", "-q"});
    ASSERT_EQ(init.status, 0) << init.err;
    const auto remote = vltest::run({"git", "-C", dir, "remote", "add", "origin", origin});
    ASSERT_EQ(remote.status, 0) << remote.err;
  };
  project("alpha", "git@github.com:ann/alpha.git");
  project("beta", "https://github.com/ann/beta");
  qputenv("VLHOST_NPM_REGISTRY", "https://127.0.0.1:1/");

  auto computer = std::make_shared<helpertest::LocalLink>(resources.path());
  std::shared_ptr<HostLink> link(computer, &computer->link);
  HealthSheet sheet(link, {});
  bridgetest::run(HealthSheet::load(&sheet, false));
  ASSERT_TRUE(sheet.status()) << sheet.problem().value_or(QString()).toStdString();
  ASSERT_TRUE(sheet.repos()) << sheet.repoProblem().value_or(QString()).toStdString();
  EXPECT_EQ(details(sheet), (QStringList{QStringLiteral("alpha: Off"), QStringLiteral("beta: Off")}));
  EXPECT_EQ(sheet.repos()->at(0).path, QString::fromStdString(home.path() + "/alpha"));
  EXPECT_EQ(sheet.turnOnAllLabelValue(), QStringLiteral("Turn on Dependabot for all 2"));

  sheet.turnOnAll();
  EXPECT_EQ(sheet.working(), QStringLiteral("ann/alpha"));
  ASSERT_TRUE(bridgetest::spinUntil([&] { return !sheet.working(); }));
  qunsetenv("VLHOST_NPM_REGISTRY");
  EXPECT_EQ(details(sheet), (QStringList{QStringLiteral("alpha: On, nothing open"), QStringLiteral("beta: Off")}));
  EXPECT_EQ(action(sheet, 0), QString());
  EXPECT_EQ(action(sheet, 1), QStringLiteral("turnOn"));
  EXPECT_EQ(sheet.problemNote(), QStringLiteral("Could not turn on Dependabot for beta. GitHub may need you to sign in again."));
  EXPECT_EQ(link->healthAttention().value_or(QStringList()).filter(QStringLiteral("Dependabot")),
            QStringList{QStringLiteral("Dependabot off on 1 project")});
  const std::string log = vltest::readFile(home.path() + "/gh.log");
  EXPECT_NE(log.find("api -X PUT repos/ann/alpha/automated-security-fixes"), std::string::npos) << log;
  EXPECT_NE(log.find("api -X PUT repos/ann/beta/vulnerability-alerts"), std::string::npos) << log;
}

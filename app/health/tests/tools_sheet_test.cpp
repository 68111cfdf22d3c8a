// The tools page's controller over a real HostLink whose vlhost answers from a script: the
// load's command line, freshness and limit, what failures and a page gone early leave, the
// package names an install line may carry, and the hand-overs with their exact lines and
// prompts on the manual clock, with the stale mark they leave for this page and the health
// page.
#include <QSignalSpy>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "HealthSheetWorld.h"
#include "TestSupport.h"
#include "health/HealthSheet.h"
#include "health/ToolsSheet.h"

using namespace vl::app;
using namespace healthsheettest;
using namespace std::chrono_literals;

namespace {

// A "health tools" reply on a system with `manager`.
std::string toolsLine(const nlohmann::json& tools, const std::string& manager = "apt") {
  return nlohmann::json{{"system", {{"id", "debian"}, {"name", "Debian GNU/Linux"}, {"version", "12"}, {"manager", manager}}},
                        {"tools", tools}}
      .dump();
}

const nlohmann::json kTools = nlohmann::json::array({
    {{"id", "claude"}, {"name", "Claude Code"}, {"kind", "AI"}, {"installed", true}, {"version", "2.0.1"},
     {"latest", "2.1.7"}, {"update", "claude update"}},
    {{"id", "docker"}, {"name", "Docker"}, {"kind", "Build"}, {"installed", false}, {"version", ""}, {"package", "docker.io"}},
    {{"id", "nginx"}, {"name", "nginx"}, {"kind", "Web"}, {"installed", true}, {"version", "1.24.0"}, {"running", "inactive"}},
});

std::unique_ptr<ToolsSheet> makeSheet(World& w) {
  auto s = std::make_unique<ToolsSheet>(w.link, recordingActions(w.log));
  s->setClock(w.clock);
  return s;
}

void load(ToolsSheet& s) { bridgetest::run(ToolsSheet::load(&s)); }

int indexOf(const ToolsSheet& s, const QString& id) {
  for (qsizetype i = 0; i < s.tools().size(); ++i)
    if (s.tools()[i].id == id) return int(i);
  return -1;
}

}  // namespace

TEST(ToolsSheetLoad, AsksFreshOnlyWhenStaleAndLeavesTheMark) {
  for (const bool stale : {false, true}) {
    World w;
    w.reply("health tools", toolsLine(kTools));
    w.reply("health tools -fresh", toolsLine(kTools, "dnf"));
    stale ? w.link->healthWatch().markStale() : w.link->healthWatch().clearStale();
    auto s = makeSheet(w);
    QSignalSpy changed(s.get(), &ToolsSheet::changed);
    EXPECT_TRUE(s->loading());
    load(*s);
    ASSERT_EQ(w.execs().size(), 1u);
    EXPECT_EQ(w.execs()[0].arguments, stale ? "health tools -fresh" : "health tools");
    EXPECT_EQ(w.execs()[0].timeoutMs, 90000);
    EXPECT_EQ(w.link->healthWatch().stale(), stale) << "only the health page clears the mark";
    EXPECT_FALSE(s->loading());
    EXPECT_FALSE(s->problem());
    ASSERT_TRUE(s->system());
    EXPECT_EQ(s->system()->manager, stale ? QStringLiteral("dnf") : QStringLiteral("apt"));
    ASSERT_EQ(s->tools().size(), 3);
    EXPECT_EQ(s->tools()[1].package, QStringLiteral("docker.io"));
    EXPECT_GE(changed.count(), 1);
  }
}

TEST(ToolsSheetLoad, AFailureLeavesOnlyItsDescription) {
  struct Case {
    const char* name;
    std::string reply;
    bool raw;  // the core's own reply: the exec itself failed
    QString problem;
  };
  const std::vector<Case> cases = {
      {"the host agent refuses", failureLine("cannot read the <b>tools</b>"), false, QStringLiteral("cannot read the <b>tools</b>")},
      {"out of time", R"({"code":"timeout","error":"command timed out","ok":false})", true, QStringLiteral("command timed out")},
      {"connection lost", R"({"code":"exec_failed","error":"connection lost","ok":false})", true, QStringLiteral("connection lost")},
      {"an answer that is no tool list", R"({"system":{"id":"x","name":"","version":"","manager":"apt"}})", false, {}},
  };
  for (const Case& c : cases) {
    World w;
    if (c.raw) w.replyRaw("health tools", c.reply);
    else w.reply("health tools", c.reply);
    auto s = makeSheet(w);
    load(*s);
    EXPECT_FALSE(s->loading()) << c.name;
    ASSERT_TRUE(s->problem()) << c.name;
    if (!c.problem.isEmpty()) {
      EXPECT_EQ(*s->problem(), c.problem) << c.name;
    }
    EXPECT_FALSE(s->problem()->isEmpty()) << c.name;
    EXPECT_FALSE(s->system()) << c.name;
    EXPECT_TRUE(s->tools().isEmpty()) << c.name;
    EXPECT_TRUE(s->sectionsValue().isEmpty()) << c.name;
    // "Done" still closes
    QSignalSpy closed(s.get(), &ServerSheet::closed);
    s->done();
    EXPECT_EQ(closed.count(), 1) << c.name;
  }
}

TEST(ToolsSheetLoad, AnAnswerAfterThePageWentChangesNothing) {
  for (const bool deleted : {false, true}) {
    World w;
    auto gate = w.late("health tools", toolsLine(kTools));
    auto s = makeSheet(w);
    QSignalSpy changed(s.get(), &ToolsSheet::changed);
    s->appeared();
    s->appeared();  // one load per presentation
    ASSERT_TRUE(bridgetest::spinUntil([&] { return gate->arrivals() == 1; }));
    if (deleted) s.reset();
    else s->disappeared();
    gate->open();
    // the answer comes back to the GUI thread and finds no page to fill
    coreQueue()->waitForDone();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(w.commands(), std::vector<std::string>{"health tools"});
    if (!deleted) {
      EXPECT_TRUE(s->loading());
      EXPECT_TRUE(s->tools().isEmpty());
      EXPECT_EQ(changed.count(), 0);
    }
  }
}

TEST(ToolsSheetMenu, InstallIsOfferedOnlyForAPlainPackageName) {
  struct Case {
    QString package;
    bool offered;
  };
  for (const Case& c : std::vector<Case>{
           {QStringLiteral("docker.io"), true},
           {QStringLiteral("g++"), true},
           {QStringLiteral("postgresql-server"), true},
           {QStringLiteral("lib_x2.0"), true},
           {QStringLiteral("9base"), true},
           {QString(), false},
           {QStringLiteral("two words"), false},
           {QStringLiteral("redis;reboot"), false},
           {QStringLiteral("x$(id)"), false},
           {QStringLiteral("x`id`"), false},
           {QStringLiteral("'x'"), false},
           {QStringLiteral("\"x\""), false},
           {QStringLiteral("-y"), false},
           {QStringLiteral(".hidden"), false},
           {QStringLiteral("x&&y"), false},
           {QStringLiteral("x|y"), false},
           {QStringLiteral("x\ny"), false},
           {QStringLiteral("x/y"), false},
           {QStringLiteral("caf\u00e9"), false},
       }) {
    ToolState t;
    t.name = QStringLiteral("T");
    t.package = c.package;
    const QList<ToolMenuItem> items = ToolsSheet::menu(t, HealthSystem{{}, {}, {}, QStringLiteral("apt")});
    const bool install = std::any_of(items.begin(), items.end(),
                                     [](const ToolMenuItem& m) { return m.action == ToolMenuItem::Action::Install; });
    EXPECT_EQ(install, c.offered) << c.package.toStdString();
  }
}

TEST(ToolsSheetMenu, EachItemClosesThePageAndHandsOverLater) {
  const QString notInstalledPrompt = QStringLiteral(
      "I would like Docker on this server. Explain in a few plain words what it is for, then install it the "
      "recommended way for this system and check it works. Ask me before anything that needs the admin password or "
      "changes how the server is reached.");
  const QString installedPrompt = QStringLiteral(
      "Check nginx on this server: whether it is set up correctly and safely, whether it is up to date, and whether it "
      "is running when it should be. Tell me in plain words what you find and what you would change. Do not change "
      "anything without asking me first.");
  nlohmann::json tools = kTools;
  tools.push_back({{"id", "redis-server"}, {"name", "Redis"}, {"kind", "Databases"}, {"installed", false},
                   {"version", ""}, {"package", "redis"}});
  tools.push_back({{"id", "gh"}, {"name", "GitHub"}, {"kind", "Code"}, {"installed", true}, {"version", "2.0"},
                   {"update", "sudo apt-get install -y gh && echo 'done; really'"}});
  struct Case {
    const char* name;
    std::string manager;
    QString tool;
    QString action;
    bool staleBefore;
    QString call;  // empty: nothing is offered, nothing happens
    bool staleAfter;
  };
  const std::vector<Case> cases = {
      {"update", "apt", QStringLiteral("claude"), QStringLiteral("update"), false,
       QStringLiteral("terminal Update Claude Code | claude update"), true},
      {"update's line unchanged", "apt", QStringLiteral("gh"), QStringLiteral("update"), false,
       QStringLiteral("terminal Update GitHub | sudo apt-get install -y gh && echo 'done; really'"), true},
      {"install with apt", "apt", QStringLiteral("docker"), QStringLiteral("install"), false,
       QStringLiteral("terminal Install Docker | sudo apt-get update && sudo apt-get -y install docker.io"), true},
      {"install with dnf", "dnf", QStringLiteral("redis-server"), QStringLiteral("install"), false,
       QStringLiteral("terminal Install Redis | sudo dnf -y install redis"), true},
      {"install with another manager", "zypper", QStringLiteral("redis-server"), QStringLiteral("install"), false,
       QStringLiteral("terminal Install Redis | sudo apt-get update && sudo apt-get -y install redis"), true},
      {"ask to set up", "apt", QStringLiteral("docker"), QStringLiteral("ask"), false,
       QStringLiteral("ask Docker | ") + notInstalledPrompt + QStringLiteral(" | none"), false},
      {"ask to check, the mark kept", "apt", QStringLiteral("nginx"), QStringLiteral("ask"), true,
       QStringLiteral("ask nginx | ") + installedPrompt + QStringLiteral(" | none"), true},
      {"no update without its line", "apt", QStringLiteral("nginx"), QStringLiteral("update"), false, {}, false},
      {"no install of an installed tool", "apt", QStringLiteral("claude"), QStringLiteral("install"), false, {}, false},
      {"no update of a missing tool", "apt", QStringLiteral("docker"), QStringLiteral("update"), false, {}, false},
      {"an unknown item", "apt", QStringLiteral("docker"), QStringLiteral("remove"), false, {}, false},
  };
  for (const Case& c : cases) {
    World w;
    w.reply("health tools", toolsLine(tools, c.manager));
    w.reply("health tools -fresh", toolsLine(tools, c.manager));
    auto s = makeSheet(w);
    c.staleBefore ? w.link->healthWatch().markStale() : w.link->healthWatch().clearStale();
    load(*s);
    const int index = indexOf(*s, c.tool);
    ASSERT_GE(index, 0) << c.name;
    QSignalSpy closed(s.get(), &ServerSheet::closed);
    s->menuAction(index, c.action);
    EXPECT_EQ(w.link->healthWatch().stale(), c.staleAfter) << c.name;
    if (c.call.isEmpty()) {
      EXPECT_EQ(closed.count(), 0) << c.name;
      w.clock.advance(5s);
      EXPECT_TRUE(w.log->calls.isEmpty()) << c.name;
      continue;
    }
    EXPECT_EQ(closed.count(), 1) << c.name;
    s.reset();  // the presenter drops the page at once
    w.clock.advance(599ms);
    EXPECT_TRUE(w.log->calls.isEmpty()) << c.name;
    w.clock.advance(1ms);
    EXPECT_EQ(w.log->calls, QStringList{c.call}) << c.name;
    w.clock.advance(5s);
    EXPECT_EQ(w.log->calls.size(), 1) << c.name << ": once";
  }
  // out of range does nothing
  World w;
  w.reply("health tools", toolsLine(tools));
  auto s = makeSheet(w);
  load(*s);
  QSignalSpy closed(s.get(), &ServerSheet::closed);
  s->menuAction(-1, QStringLiteral("ask"));
  s->menuAction(int(s->tools().size()), QStringLiteral("ask"));
  EXPECT_EQ(closed.count(), 0);
}

// The stale mark an install leaves: this page asks fresh until the health page has read
// fresh data and cleared it.
TEST(ToolsSheetMenu, AfterAnInstallTheNextLoadsAskFreshUntilTheHealthPageLoads) {
  World w;
  w.reply("health tools", toolsLine(kTools));
  w.reply("health tools -fresh", toolsLine(kTools));
  w.reply("health status -fresh", statusLine());
  w.reply("health github -fresh", reposLine());
  auto first = makeSheet(w);
  load(*first);
  first->menuAction(indexOf(*first, QStringLiteral("docker")), QStringLiteral("install"));
  first.reset();
  w.clock.advance(600ms);
  for (int i = 0; i < 2; ++i) load(*makeSheet(w));
  HealthSheet health(w.link, recordingActions(w.log));
  bridgetest::run(HealthSheet::load(&health, false));
  EXPECT_FALSE(w.link->healthWatch().stale());
  load(*makeSheet(w));
  EXPECT_EQ(w.commands(), (std::vector<std::string>{"health tools", "health tools -fresh", "health tools -fresh",
                                                    "health status -fresh", "health github -fresh", "health tools"}));
}

// The launch sheet's controller: what it loads for each scope, what Save stores, and the
// owner checks of its two risky choices. Over a real store and the scripted owner check.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <functional>
#include <memory>
#include <optional>

#include "LaunchTestSupport.h"
#include "launch/LaunchSheet.h"
#include "wait.h"

using namespace vl::app;

namespace {

const QString kApi = QStringLiteral("/home/me/work/api");

LaunchOptions options(const char* permission, const char* args = "", std::optional<bool> guard = std::nullopt) {
  LaunchOptions o;
  o.permission = QString::fromLatin1(permission);
  o.claudeArgs = QString::fromUtf8(args);
  o.guardRisky = guard;
  return o;
}

bool spinUntil(const std::function<bool()>& cond) {
  return vltest::waitUntil([&] {
    QCoreApplication::processEvents();
    return cond();
  });
}

class LaunchSheetTest : public ::testing::Test {
 public:
  std::unique_ptr<LaunchSheet> open(const Host& h, std::optional<QString> project = std::nullopt) {
    auto sheet = std::make_unique<LaunchSheet>(*fx.store, h.id, std::move(project), fx.check);
    sheet->load();
    return sheet;
  }
  Host stored(const Host& h) { return fx.store->host(h.id).value(); }
  // Lets a started owner check show its prompt.
  void waitForPrompt() { ASSERT_TRUE(spinUntil([&] { return fx.prompt.active(); })); }
  void settle() {
    ASSERT_TRUE(spinUntil([&] { return fx.check.finished == fx.check.checks; }));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  launchtest::StoreOnDisk fx;
};

}  // namespace

TEST_F(LaunchSheetTest, LoadTakesTheScopesOptionsOnce) {
  LaunchOptions server = options("plan", "--model opus");
  server.homeFolder = QStringLiteral("/srv/work");
  const LaunchOptions own = options("acceptEdits", "--effort low");
  Host h = fx.addServer(server);
  h.projectLaunch = QMap<QString, LaunchOptions>{{kApi, own}};
  fx.store->saveHost(h);
  Host plain = fx.addServer();

  struct Case {
    const char* name;
    const Host* host;
    std::optional<QString> project;
    LaunchOptions options;
    bool inherit;
  };
  const Case cases[] = {
      {"a server never edited", &plain, std::nullopt, LaunchOptions{}, true},
      {"a server", &h, std::nullopt, server, true},
      {"a project with its own entry", &h, kApi, own, false},
      {"a project found only by its exact path", &h, kApi + u'/', server, true},
      {"a project of a server never edited", &plain, kApi, LaunchOptions{}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sheet = open(*c.host, c.project);
    EXPECT_TRUE(sheet->loaded());
    EXPECT_EQ(sheet->options(), c.options);
    EXPECT_EQ(sheet->inherit(), c.inherit);
  }

  // Shown again: the edits stay, the store is not read again.
  auto sheet = open(h);
  sheet->setClaudeArgs(QStringLiteral("--edited"));
  Host changed = stored(h);
  changed.launch = options("manual", "--from-elsewhere");
  fx.store->saveHost(changed);
  sheet->load();
  EXPECT_EQ(sheet->claudeArgs(), QStringLiteral("--edited"));

  // No such host: the defaults, not loaded, and a later load still finds nothing.
  LaunchSheet missing(*fx.store, QUuid::createUuid(), std::nullopt, fx.check);
  missing.load();
  EXPECT_FALSE(missing.loaded());
  EXPECT_EQ(missing.options(), LaunchOptions{});
  EXPECT_TRUE(missing.inherit());
}

TEST_F(LaunchSheetTest, WhatTheFormShowsForEachScope) {
  Host h = fx.addServer();
  auto server = open(h);
  EXPECT_EQ(server->title(), QStringLiteral("How things start"));
  EXPECT_TRUE(server->showOptions());
  EXPECT_EQ(server->permissionIndex(), 0);
  EXPECT_EQ(server->permissionDetail(), QStringLiteral("Claude asks before each action that changes something."));
  EXPECT_FALSE(server->permissionWarns());
  EXPECT_TRUE(server->guardOn());

  auto project = open(h, kApi);
  EXPECT_EQ(project->title(), QStringLiteral("api"));
  EXPECT_EQ(project->inheritFooter(), QStringLiteral("This project follows the server's settings."));
  EXPECT_FALSE(project->showOptions());
  project->setInherit(false);
  EXPECT_TRUE(project->showOptions());
  EXPECT_EQ(project->inheritFooter(), QStringLiteral("These settings apply to api only."));

  // A stored permission no row has: no row, no detail, and it stays as stored.
  h.launch = options("Manual");
  fx.store->saveHost(h);
  auto odd = open(h);
  EXPECT_EQ(odd->permissionIndex(), -1);
  EXPECT_EQ(odd->permissionDetail(), QString());
  odd->setClaudeArgs(QStringLiteral("--x"));
  odd->save();
  EXPECT_EQ(stored(h).launch->permission, QStringLiteral("Manual"));
}

TEST_F(LaunchSheetTest, TheEnvironmentFieldStoresNoneForEmptyText) {
  Host h = fx.addServer();
  auto sheet = open(h);
  EXPECT_EQ(sheet->envText(), QString());
  sheet->setEnvText(QStringLiteral("A=1"));
  EXPECT_EQ(sheet->options().env, QStringLiteral("A=1"));
  EXPECT_FALSE(sheet->envLeavesLinesOut());
  sheet->setEnvText(QStringLiteral("A=1\nmy-name=2"));
  EXPECT_TRUE(sheet->envLeavesLinesOut());
  sheet->setEnvText(QString());
  EXPECT_EQ(sheet->options().env, std::nullopt) << "at once, not at Save";

  // A stored empty text reads as empty and is written back as none.
  LaunchOptions withEmpty;
  // emplace: GCC takes the moved-into QString of an optional assignment as uninitialised under ASan.
  withEmpty.env.emplace();
  h.launch = withEmpty;
  fx.store->saveHost(h);
  auto again = open(h);
  EXPECT_EQ(again->envText(), QString());
  again->setEnvText(QString());
  EXPECT_EQ(again->options().env, std::nullopt);
}

TEST_F(LaunchSheetTest, SaveNormalisesAndStoresTheScope) {
  // long, in options the host agent takes (each at most 400 bytes)
  const QString odd = QStringLiteral("--append-system-prompt \"it's \\\"$HOME\\\"\"\n--x ") +
                      QStringList(20, QString(250, u'y')).join(u' ');
  struct Case {
    const char* name;
    std::optional<LaunchOptions> launch;
    std::optional<QMap<QString, LaunchOptions>> projects;
    std::optional<QString> project;
    std::function<void(LaunchSheet&)> edit;
    std::optional<LaunchOptions> savedLaunch;
    std::optional<QMap<QString, LaunchOptions>> savedProjects;
  };
  LaunchOptions trimmed = options("manual", "--model opus");
  LaunchOptions envOnly;
  envOnly.env.emplace(QStringLiteral("A='1'\nB=\"$x\\\\\""));
  LaunchOptions oddArgs = options("manual");
  oddArgs.claudeArgs = odd;
  oddArgs.startCommand = QStringLiteral("echo '$PATH' \\\n; ls");
  oddArgs.homeFolder = QStringLiteral("/srv/a b");
  LaunchOptions serverWithHome = options("plan", "--model fable");
  serverWithHome.homeFolder = QStringLiteral("/srv/work");
  LaunchOptions serverAsProject = serverWithHome;
  serverAsProject.homeFolder.clear();
  const LaunchOptions other = options("acceptEdits");
  const QString lib = QStringLiteral("/home/me/work/lib");

  const Case cases[] = {
      {"nothing changed", std::nullopt, std::nullopt, std::nullopt, [](LaunchSheet&) {}, std::nullopt, std::nullopt},
      {"typed and emptied again, guard off and on",
       std::nullopt, std::nullopt, std::nullopt,
       [](LaunchSheet& s) {
         s.setClaudeArgs(QStringLiteral("--x"));
         s.setClaudeArgs(QString());
         s.setStartCommand(QStringLiteral(" "));
         s.setHomeFolder(QStringLiteral("\n"));
         s.setEnvText(QStringLiteral(" \n\t\n"));
         s.setGuard(true);
       },
       std::nullopt, std::nullopt},
      {"fields trimmed of white space and line breaks",
       std::nullopt, std::nullopt, std::nullopt,
       [](LaunchSheet& s) { s.setClaudeArgs(QStringLiteral("  --model opus \n")); }, trimmed, std::nullopt},
      {"environment trimmed at its ends only",
       std::nullopt, std::nullopt, std::nullopt,
       [](LaunchSheet& s) { s.setEnvText(QStringLiteral("\n A='1'\nB=\"$x\\\\\"  \n\n")); },
       std::optional<LaunchOptions>{{QStringLiteral("manual"), {}, {}, {}, QStringLiteral("A='1'\nB=\"$x\\\\\""), {}}},
       std::nullopt},
      {"quotes, backslashes, $, line breaks and long texts kept",
       std::nullopt, std::nullopt, std::nullopt,
       [&](LaunchSheet& s) {
         s.setClaudeArgs(odd);
         s.setStartCommand(QStringLiteral("echo '$PATH' \\\n; ls"));
         s.setHomeFolder(QStringLiteral("/srv/a b"));
       },
       oddArgs, std::nullopt},
      {"a server's saved options back to the defaults",
       trimmed, std::nullopt, std::nullopt, [](LaunchSheet& s) { s.setClaudeArgs(QString()); }, std::nullopt,
       std::nullopt},
      {"a project's own options start from the server's, without its home folder",
       serverWithHome, std::nullopt, kApi, [](LaunchSheet& s) { s.setInherit(false); }, serverWithHome,
       QMap<QString, LaunchOptions>{{kApi, serverAsProject}}},
      {"a project's home folder never stored",
       std::nullopt, std::nullopt, kApi,
       [](LaunchSheet& s) {
         s.setInherit(false);
         s.setHomeFolder(QStringLiteral("/srv/x"));
       },
       std::nullopt, QMap<QString, LaunchOptions>{{kApi, LaunchOptions{}}}},
      {"inheriting again removes the only entry",
       serverWithHome, QMap<QString, LaunchOptions>{{kApi, other}}, kApi, [](LaunchSheet& s) { s.setInherit(true); },
       serverWithHome, std::nullopt},
      {"inheriting again keeps the other projects",
       std::nullopt, QMap<QString, LaunchOptions>{{kApi, other}, {lib, trimmed}}, kApi,
       [](LaunchSheet& s) { s.setInherit(true); }, std::nullopt, QMap<QString, LaunchOptions>{{lib, trimmed}}},
      {"an inheriting project without an entry changes nothing",
       trimmed, std::nullopt, kApi, [](LaunchSheet&) {}, trimmed, std::nullopt},
      {"a project's edit leaves the server alone",
       trimmed, QMap<QString, LaunchOptions>{{kApi, other}}, kApi,
       [](LaunchSheet& s) { s.setStartCommand(QStringLiteral("{claude}")); }, trimmed,
       QMap<QString, LaunchOptions>{{kApi, [&] {
                                       LaunchOptions o = other;
                                       o.startCommand = QStringLiteral("{claude}");
                                       return o;
                                     }()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host h = fx.addServer(c.launch);
    h.projectLaunch = c.projects;
    fx.store->saveHost(h);
    auto sheet = open(h, c.project);
    QSignalSpy closed(sheet.get(), &LaunchSheet::closed);
    c.edit(*sheet);
    sheet->save();
    EXPECT_EQ(closed.count(), 1);
    const Host after = stored(h);
    EXPECT_EQ(after.launch, c.savedLaunch);
    EXPECT_EQ(after.projectLaunch, c.savedProjects);
    Host expected = h;
    expected.launch = after.launch;
    expected.projectLaunch = after.projectLaunch;
    EXPECT_EQ(after, expected) << "nothing else of the host changes";
  }
}

TEST_F(LaunchSheetTest, CancelAndAMissingHostSaveNothing) {
  Host h = fx.addServer(options("plan"));
  {
    auto sheet = open(h);
    QSignalSpy closed(sheet.get(), &LaunchSheet::closed);
    sheet->setClaudeArgs(QStringLiteral("--model opus"));
    sheet->cancel();
    EXPECT_EQ(closed.count(), 1);
    sheet->save();  // a closed sheet stores nothing any more
    EXPECT_EQ(stored(h).launch, options("plan"));
  }
  auto sheet = open(h);
  QSignalSpy closed(sheet.get(), &LaunchSheet::closed);
  sheet->setClaudeArgs(QStringLiteral("--model opus"));
  fx.store->removeHost(h.id);
  sheet->save();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(fx.store->host(h.id), std::nullopt) << "not saved back";
}

TEST_F(LaunchSheetTest, DontAskPassesOnlyWhenTheOwnerIsConfirmed) {
  struct Case {
    const char* name;
    bool available;
    std::optional<QString> typed;
    QString permission;
    QString problem;  // under the picker
  };
  const Case cases[] = {
      {"granted", true, QStringLiteral("secret"), QStringLiteral("bypassPermissions"), QString()},
      {"refused", true, QStringLiteral("wrong"), QStringLiteral("plan"),
       QStringLiteral("\u201CDon't ask\u201D needs your login password, and the password typed was not right.")},
      {"cancelled", true, std::nullopt, QStringLiteral("plan"), QString()},
      {"unavailable", false, std::nullopt, QStringLiteral("plan"),
       QStringLiteral("\u201CDon't ask\u201D needs your login password, and the app cannot check one for this account.")},
  };
  Host h = fx.addServer(options("plan"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx.check.isAvailable = c.available;
    fx.check.reasons.clear();
    auto sheet = open(h);
    QSignalSpy changed(sheet.get(), &LaunchSheet::changed);
    sheet->choosePermission(3);
    EXPECT_EQ(sheet->permission(), QStringLiteral("plan")) << "not before the check answers";
    if (c.available) {
      waitForPrompt();
      EXPECT_EQ(fx.prompt.reason(), QStringLiteral("Let Claude act without asking"));
      fx.answer(c.typed);
    }
    settle();
    EXPECT_EQ(fx.check.reasons, QStringList{"Let Claude act without asking"});
    EXPECT_EQ(sheet->permission(), c.permission);
    EXPECT_GE(changed.count(), 1) << "the picker shows the stored mode again";
    EXPECT_EQ(sheet->permissionWarns(), c.permission == u"bypassPermissions");
    EXPECT_EQ(sheet->permissionProblem(), c.problem);
    EXPECT_EQ(sheet->guardProblem(), QString()) << "only under the choice that asked";
    if (c.problem.isEmpty()) continue;
    // the next choice starts without it
    sheet->choosePermission(0);
    EXPECT_EQ(sheet->permissionProblem(), QString());
  }
}

TEST_F(LaunchSheetTest, OnlyTheRiskyWayOfEachChoiceAsks) {
  Host h = fx.addServer(options("bypassPermissions", "", false));
  auto sheet = open(h);
  fx.check.checks = fx.check.finished = 0;
  sheet->setPermission(QStringLiteral("bypassPermissions"));  // already the mode
  sheet->setGuard(false);                                     // already off
  sheet->setGuard(true);
  EXPECT_EQ(sheet->options().guardRisky, std::nullopt) << "on is none, not true";
  sheet->choosePermission(1);
  EXPECT_EQ(sheet->permission(), QStringLiteral("plan"));
  sheet->choosePermission(0);
  EXPECT_EQ(sheet->permission(), QStringLiteral("manual"));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(fx.check.checks, 0);
  EXPECT_FALSE(fx.prompt.active());

  // Off asks, with its own reason, and applies only when granted.
  sheet->setGuard(false);
  waitForPrompt();
  EXPECT_EQ(fx.prompt.reason(), QStringLiteral("Stop asking before risky commands"));
  fx.answer(QStringLiteral("wrong"));
  settle();
  EXPECT_TRUE(sheet->guardOn());
  sheet->setGuard(false);
  waitForPrompt();
  fx.answer(QStringLiteral("secret"));
  settle();
  EXPECT_EQ(sheet->options().guardRisky, false);
  fx.check.isAvailable = false;
  sheet->setGuard(true);
  sheet->setGuard(false);
  settle();
  EXPECT_TRUE(sheet->guardOn()) << "a computer that cannot check its owner refuses";
  EXPECT_EQ(sheet->guardProblem(),
            QStringLiteral("Turning this off needs your login password, and the app cannot check one for this account."));
  EXPECT_EQ(sheet->permissionProblem(), QString());
}

TEST_F(LaunchSheetTest, AFieldTheHostAgentWouldRefuseIsRefusedWhereItIsTyped) {
  Host h = fx.addServer(options("plan", "--model opus"));
  auto sheet = open(h);
  QSignalSpy closed(sheet.get(), &LaunchSheet::closed);
  EXPECT_TRUE(sheet->canSave());
  sheet->setClaudeArgs(QStringLiteral("--model opus --resume abc"));
  EXPECT_EQ(sheet->argsProblem(),
            QStringLiteral("The app sets --resume itself, so it cannot be added here. Remove it, then save."));
  EXPECT_FALSE(sheet->canSave());
  sheet->setEnvText(QStringLiteral("VL_A=1\nLD_PRELOAD=/x.so"));
  EXPECT_EQ(sheet->envProblem(), QStringLiteral("LD_PRELOAD cannot be set here. Remove its line, then save."));

  // Save keeps the sheet and every text as typed, and stores nothing
  sheet->save();
  EXPECT_EQ(closed.count(), 0);
  EXPECT_EQ(sheet->claudeArgs(), QStringLiteral("--model opus --resume abc"));
  EXPECT_EQ(sheet->envText(), QStringLiteral("VL_A=1\nLD_PRELOAD=/x.so"));
  EXPECT_EQ(stored(h).launch, options("plan", "--model opus"));

  // fixed, both notes go and Save goes through
  sheet->setClaudeArgs(QStringLiteral("--model opus --verbose"));
  EXPECT_EQ(sheet->argsProblem(), QString());
  EXPECT_FALSE(sheet->canSave());
  sheet->setEnvText(QStringLiteral("VL_A=1"));
  EXPECT_EQ(sheet->envProblem(), QString());
  EXPECT_TRUE(sheet->canSave());
  sheet->save();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(stored(h).launch->claudeArgs, QStringLiteral("--model opus --verbose"));
  EXPECT_EQ(stored(h).launch->env, QStringLiteral("VL_A=1"));
}

TEST_F(LaunchSheetTest, AProjectThatFollowsTheServerIsNotHeldByItsHiddenFields) {
  Host h = fx.addServer();
  auto sheet = open(h, kApi);
  sheet->setInherit(false);
  sheet->setClaudeArgs(QStringLiteral("-p"));
  EXPECT_FALSE(sheet->canSave());
  // following the server again hides the fields, and nothing of them is saved
  sheet->setInherit(true);
  EXPECT_EQ(sheet->argsProblem(), QString());
  EXPECT_TRUE(sheet->canSave());
  QSignalSpy closed(sheet.get(), &LaunchSheet::closed);
  sheet->save();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(stored(h).projectLaunch, std::nullopt);
}

TEST_F(LaunchSheetTest, AnAnswerAfterTheSheetClosedChangesNothing) {
  Host h = fx.addServer();
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "sheet gone" : "sheet closed");
    auto sheet = open(h);
    sheet->choosePermission(3);
    waitForPrompt();
    sheet->cancel();
    if (destroyed) sheet.reset();
    fx.answer(QStringLiteral("secret"));
    settle();
    if (sheet) {
      EXPECT_EQ(sheet->permission(), QStringLiteral("manual"));
      sheet->save();
    }
    EXPECT_EQ(stored(h).launch, std::nullopt);
  }
}

// The sessions the host page starts, over a real store on a temporary folder and a link of
// the fake core: every target field by field, the new-chat rule, asks and commands from the
// server sheets, the quick switcher's matches and choice, and the sign-in sheet's own
// session, which ends with the sheet however it goes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <memory>
#include <optional>

#include "FakeCore.h"
#include "LaunchTestSupport.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "bridge/CoreQueue.h"
#include "bridge/SSHConnection.h"
#include "health/HealthSheet.h"
#include "health/ToolsSheet.h"
#include "sessions/TerminalSessionModel.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "window/HostDetailView.h"
#include "window/HostTargets.h"
#include "window/QuickSwitcher.h"
#include "window/ScenePhase.h"
#include "window/SignInSheet.h"

using namespace vl::app;
using bridgetest::spinUntil;
using fakecore::Reply;
using Page = HostDetailView::Page;

namespace {

// The answer to each connect of the fake core: success with an already pinned host key.
const char* kConnected =
    R"({"conn":41,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAA","pinned":true},"ok":true})";

// All chats share the same update time, so it cannot decide an order between them. The agent and
// the given name are left for the cases that need them.
ChatInfo chat(const QString& id, const QString& dir, const QString& title = QStringLiteral("t")) {
  ChatInfo c;
  c.id = id;
  c.dir = dir;
  c.title = title;
  c.updated = 1;
  return c;
}
RepoInfo repo(const QString& path) { return RepoInfo{path, QStringLiteral("main"), 0}; }

// Whether the object is gone; the deletions the page left to the event loop run first
// (processing events alone does not run them).
template <class T>
bool gone(const QPointer<T>& p) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // A QPointer turns null when its object is destroyed, so this can be asked at any time without
  // touching a dead object.
  return p.isNull();
}

// Every field of a target, one text, so a table can state them all.
QString fields(const SessionTarget& t) {
  // A value that is absent prints as a dash, one that is present in quotes. An empty text
  // therefore stays apart from none: a new chat with no folder name has path="", the server shell
  // path=-.
  auto o = [](const std::optional<QString>& v) { return v ? QStringLiteral("\"%1\"").arg(*v) : QStringLiteral("-"); };
  // All nine values go in by a single arg() call, which replaces the markers in one pass. With
  // chained calls, a value that contains something like %2 would be filled in itself.
  return QStringLiteral("name=%1 title=%2 path=%3 command=%4 resume=%5 terminal=%6 chat=%7 shellOnly=%8 prompt=%9")
      .arg(t.name, t.title, o(t.path), o(t.commandOverride), o(t.resume), o(t.terminal), t.chat ? "1" : "0",
           t.shellOnly ? "1" : "0", o(t.prompt));
}

// Connects go through the real connection class into the fake core, whose calls run off the test's
// thread, so a test can hold one at the gate and go on working with the page. The fake core is
// shared by the whole process, which is why the constructor resets it and the destructor settles
// what is still open.
class HostSessions : public ::testing::Test {
 protected:
  HostSessions() {
    // Comes first: what an earlier test scripted or recorded must be gone before the link can make
    // a call.
    fakecore::reset();
    // The flag is read at each call, so a test may set holdConnect after the fixture is built. The
    // script points into the fixture, so no call may outlive it.
    fakecore::script().connect = [this](const std::string&, fakecore::SignCall) {
      if (holdConnect) gate.wait();
      return Reply(kConnected);
    };
    link = windowtest::boxLink(host, *fx.store, fx.clock, settings);
    // The step captures nothing and takes what it needs from its parameter: a coroutine that
    // resumes after co_await would read captures from the lambda object, which need not live that
    // long.
    link->setConnectStep([](HostLink& l) -> QCoro::Task<HostLink::Connection> {
      ConnectConfig config;
      config.host = l.host().hostname;
      config.user = l.host().user;
      HostLink::Connection c = co_await SSHConnection::connect(config);
      // The connection is handed over before the state says connected, so whoever reacts to the
      // state already finds it there.
      l.adoptConnection(c);
      l.setState(HostLink::State::connected());
      co_return c;
    });
    QObject::connect(link.get(), &HostLink::scanningChanged, [this] {
      // The signal comes for the rise and the fall of `scanning`; counting the rise alone gives
      // one per refresh.
      if (link->scanning()) ++refreshes;
    });
    // The page reads and writes the window's selection through this pair. The setter also counts,
    // so a test can tell a selection left alone from one written again with the same value.
    HostDetailView::Selection s{[this] { return selected; },
                                [this](std::optional<SessionTarget> t) {
                                  selected = t;
                                  ++selections;
                                }};
    page = windowtest::hostPage(link, std::move(s), *fx.store, settings, phase, fx.clock);
  }
  // The order matters. The page goes first so that it starts nothing new, then the gate opens so
  // that held calls can return, then the scan and the core's queue run out. The link goes last,
  // because the work before it still reports to it.
  ~HostSessions() override {
    page.reset();
    // A call still waiting at the gate would block waitForDone() below forever.
    gate.open();
    spinUntil([this] { return !link->scanning(); });
    coreQueue()->waitForDone();
    // Results of finished core calls are delivered by the event loop; they have to land before the
    // list of opened shells is read.
    QCoreApplication::processEvents();
    // the core's holds on the shells it opened go back, as its closed reports would
    const auto opens = fakecore::shellOpens();
    // Shells are numbered from 7 in the order they opened, so the i-th has handle 7 + i. Those a
    // test has ended itself are skipped, as a second report would give the same hold back twice.
    for (size_t i = 0; i < opens.size(); ++i)
      if (!ended.contains(int(i))) ShellSession::shellClosedCallback(7 + int64_t(i), -1, "gone", opens[i].ctx);
    QCoreApplication::processEvents();
    link.reset();
  }
  // The core reports the end of the i-th shell it opened.
  void endShell(int i, int32_t code) {
    // Noted here so that the destructor does not report this shell's end again.
    ended << i;
    // The context is the one handed over when that shell opened; at() throws if fewer shells were
    // opened than the test believes.
    ShellSession::shellClosedCallback(7 + i, code, nullptr, fakecore::shellOpens().at(size_t(i)).ctx);
  }

  void hide(QStringList projects) {
    // Reads the stored record first and changes its projects alone, so hidden chats would survive.
    HiddenItems h = fx.store->hidden(host.id);
    h.projects = std::move(projects);
    fx.store->saveHidden(h);
  }
  void projects(std::initializer_list<const char*> paths) {
    QList<RepoInfo> r;
    for (const char* p : paths) r << repo(QString::fromUtf8(p));
    link->setRepos(r);
  }
  // Opens shells of the fake core with handles 7, 8, …
  void shellsOpen() {
    // A call held at the gate takes its number after it is released, so handles follow the order
    // in which the opens finish.
    fakecore::script().shellOpen = [this](const fakecore::ShellOpenCall&) {
      if (holdOpen) gate.wait();
      return Reply(R"({"ok":true,"shell":)" + std::to_string(nextShell++) + "}");
    };
  }

  // Holds core calls until open(); its arrivals tell a test that a call has really reached the
  // core.
  fakecore::Gate gate;
  bool holdConnect = false;
  bool holdOpen = false;
  QSet<int> ended;
  int nextShell = 7;
  // Declared before the settings, whose file lies in this folder: members are built in the order
  // they are declared.
  launchtest::StoreOnDisk fx;
  UserSettings settings{QString::fromStdString(fx.dir.file("app.conf"))};
  ScenePhase phase;
  Host host;
  std::shared_ptr<HostLink> link;
  std::optional<SessionTarget> selected;
  int selections = 0;
  int refreshes = 0;
  std::unique_ptr<HostDetailView> page;
};

}  // namespace

TEST(HostTargetsTable, EveryTargetFieldByField) {
  const QUuid h = QUuid::createUuid();
  // Far longer than a usual folder name, to show that the terminal name is not cut short.
  const QString longName(240, u'x');
  ChatInfo agentChat = chat(QStringLiteral("c1"), QStringLiteral("/srv/my app.old"), QStringLiteral("Fix it"));
  // With an agent, the target takes the agent's text as its name, and the given name "Named"
  // replaces the title.
  agentChat.agent = QStringLiteral("a-7");
  agentChat.name = QStringLiteral("Named");
  ChatInfo emptyAgent = chat(QStringLiteral("it's/odd\"id"), QStringLiteral("/srv/app/"));
  // An empty agent and an empty name count as none: the target is called "c-" plus the chat's id,
  // and the title stays "t". The slash and quotes in that id pass through unchanged.
  emptyAgent.agent = QString();
  emptyAgent.name = QString();
  // The expected texts below are put together from this entry's own fields, so a changed login
  // command does not break the table.
  const ProviderPack& claude = ProviderPack::all().at(0);

  struct Case {
    const char* what;
    SessionTarget target;
    QString expected;  // with N for the short id and R for the run id
  };
  // The terminal name is "vl-" plus the folder's last part, with one underscore for each character
  // a reader sees that is not allowed: "my app.old" gives "my_app_old". An e with a combining
  // accent counts as one such character and the joined emoji as another, so that folder ends in
  // "caf__". The path keeps its exact text.
  const Case cases[] = {
      {"new chat", HostTargets::newChat(h, QStringLiteral("/srv/my app.old")),
       "name=n-N title=New chat path=\"/srv/my app.old\" command=- resume=- terminal=\"vl-my_app_old\" chat=1 shellOnly=0 prompt=-"},
      {"new chat, trailing slash", HostTargets::newChat(h, QStringLiteral("/srv/app/")),
       "name=n-N title=New chat path=\"/srv/app/\" command=- resume=- terminal=\"vl-app\" chat=1 shellOnly=0 prompt=-"},
      {"new chat at the root", HostTargets::newChat(h, QStringLiteral("/")),
       "name=n-N title=New chat path=\"/\" command=- resume=- terminal=\"vl-_\" chat=1 shellOnly=0 prompt=-"},
      {"new chat, no folder name", HostTargets::newChat(h, QString()),
       "name=n-N title=New chat path=\"\" command=- resume=- terminal=\"vl-\" chat=1 shellOnly=0 prompt=-"},
      {"new chat, combining mark and emoji", HostTargets::newChat(h, QStringLiteral("/a/cafe\u0301\U0001F468\u200D\U0001F469")),
       "name=n-N title=New chat path=\"/a/cafe\u0301\U0001F468\u200D\U0001F469\" command=- resume=- terminal=\"vl-caf__\" chat=1 shellOnly=0 prompt=-"},
      {"new chat, a long name", HostTargets::newChat(h, QStringLiteral("/a/") + longName),
       "name=n-N title=New chat path=\"/a/" + longName + "\" command=- resume=- terminal=\"vl-" + longName +
           "\" chat=1 shellOnly=0 prompt=-"},
      {"ask", HostTargets::ask(h, QStringLiteral("Fix the update"), QStringLiteral("Please fix"), QStringLiteral("/home/me")),
       "name=n-N title=Fix the update path=\"/home/me\" command=- resume=- terminal=\"vl-me\" chat=1 shellOnly=0 prompt=\"Please fix\""},
      {"existing chat with an agent", HostTargets::chat(h, agentChat),
       "name=a-7 title=Named path=\"/srv/my app.old\" command=- resume=\"c1\" terminal=\"vl-my_app_old\" chat=1 shellOnly=0 prompt=-"},
      {"existing chat with an empty agent", HostTargets::chat(h, emptyAgent),
       "name=c-it's/odd\"id title=t path=\"/srv/app/\" command=- resume=\"it's/odd\"id\" terminal=\"vl-app\" chat=1 shellOnly=0 prompt=-"},
      {"project terminal", HostTargets::project(h, QStringLiteral("/srv/my app.old")),
       "name=vl-my_app_old title=my app.old path=\"/srv/my app.old\" command=- resume=- terminal=- chat=0 shellOnly=1 prompt=-"},
      {"server shell", HostTargets::serverShell(h),
       "name=vl title=Shell path=- command=- resume=- terminal=- chat=0 shellOnly=0 prompt=-"},
      {"run a command", HostTargets::runCommand(h, QStringLiteral("Update"), QStringLiteral("sudo apt upgrade")),
       "name=vl-run-R title=Update path=- command=\"sudo apt upgrade\" resume=- terminal=- chat=0 shellOnly=0 prompt=-"},
      {"GitHub sign-in", HostTargets::gitHubSignIn(h),
       "name=vl-login-github title=Sign in to GitHub path=- command=\"gh auth login --hostname github.com "
       "--git-protocol https --web || gh auth login\" resume=- terminal=- chat=0 shellOnly=0 prompt=-"},
      {"provider sign-in", HostTargets::providerSignIn(h, claude),
       "name=vl-login-" + claude.id + " title=Sign in to " + claude.name + " path=- command=\"" + claude.loginCommand +
           "\" resume=- terminal=- chat=0 shellOnly=0 prompt=-"},
  };
  // The random parts differ on each run, so their form is checked here: 12 lower-case hex digits
  // for a new chat, 6 for a command.
  const QRegularExpression shortId(QStringLiteral("^n-[0-9a-f]{12}$"));
  const QRegularExpression runId(QStringLiteral("^vl-run-[0-9a-f]{6}$"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.target.hostID, h);
    QString got = fields(c.target);
    if (c.target.name.startsWith(QLatin1String("n-"))) {
      EXPECT_TRUE(shortId.match(c.target.name).hasMatch()) << c.target.name.toStdString();
      // Once its form is checked, the random name gives way to a fixed one, and the rest of the
      // target can be compared as plain text.
      got.replace(c.target.name, QStringLiteral("n-N"));
    } else if (c.target.name.startsWith(QLatin1String("vl-run-"))) {
      EXPECT_TRUE(runId.match(c.target.name).hasMatch()) << c.target.name.toStdString();
      got.replace(c.target.name, QStringLiteral("vl-run-R"));
    }
    EXPECT_EQ(got, c.expected);
  }

  // every provider of the table has its sign-in
  for (const ProviderPack& p : ProviderPack::all()) {
    // The table above covers one provider in full; here the rule for the name and the command is
    // checked on the others too.
    const SessionTarget t = HostTargets::providerSignIn(h, p);
    EXPECT_EQ(t.name, QStringLiteral("vl-login-") + p.id);
    EXPECT_EQ(t.commandOverride, p.loginCommand);
  }
}

TEST(HostTargetsTable, IdentitiesOfRepeatedAndSimilarTargets) {
  const QUuid h = QUuid::createUuid();
  // two new chats in one folder: two sessions over one terminal name
  const SessionTarget a = HostTargets::newChat(h, QStringLiteral("/srv/app"));
  const SessionTarget b = HostTargets::newChat(h, QStringLiteral("/srv/app"));
  EXPECT_NE(a.id(), b.id());
  EXPECT_EQ(a.terminal, b.terminal);
  // Even with the same empty title and command, each run is a session of its own, since the random
  // part of the name is made anew.
  EXPECT_NE(HostTargets::runCommand(h, QString(), QString()).id(), HostTargets::runCommand(h, QString(), QString()).id());
  // the same chat twice: one session; its identity is the upper-case host id, "/" and the name
  const ChatInfo c = chat(QStringLiteral("c9"), QStringLiteral("/srv/app"));
  EXPECT_EQ(HostTargets::chat(h, c).id(), HostTargets::chat(h, c).id());
  EXPECT_EQ(HostTargets::chat(h, c).id(), h.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("/c-c9"));
  // folders with the same last name share the terminal name, as the server lists them
  EXPECT_EQ(HostTargets::project(h, QStringLiteral("/a/web")).name, HostTargets::project(h, QStringLiteral("/b/web/")).name);
  EXPECT_EQ(HostTargets::project(h, QStringLiteral("/a/web")).name, QStringLiteral("vl-web"));
  EXPECT_EQ(HostTargets::newChat(h, QStringLiteral("/b/web")).terminal, QStringLiteral("vl-web"));
}

TEST_F(HostSessions, ANewChatAsksForAProjectUnlessThereIsExactlyOne) {
  // with a folder: that folder, whatever the server holds
  projects({"/srv/a", "/srv/b"});
  page->startNewChat(QStringLiteral("/srv/b"));
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->path, QStringLiteral("/srv/b"));
  EXPECT_TRUE(selected->name.startsWith(QLatin1String("n-")));
  EXPECT_FALSE(page->pickProject());

  // A case ends in one of two ways: the picker opens, or a chat starts in the folder named by
  // `opens`.
  struct Case {
    std::vector<const char*> repos;
    QStringList hidden;
    std::optional<QString> opens;  // none: the picker
  };
  // The last case has two projects of which one is hidden. The rule counts visible projects, so
  // that single one opens without a question.
  const Case cases[] = {
      {{}, {}, std::nullopt},
      {{"/srv/a", "/srv/b"}, {}, std::nullopt},
      {{"/srv/a"}, {}, QStringLiteral("/srv/a")},
      {{"/srv/a", "/srv/b"}, {QStringLiteral("/srv/a")}, QStringLiteral("/srv/b")},  // one visible
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repos.size());
    // The selection and the picker both outlive a case, so both are cleared, or an earlier result
    // could pass for this one's.
    selected.reset();
    page->dismiss(QStringLiteral("pickProject"));
    QList<RepoInfo> r;
    for (const char* p : c.repos) r << repo(QString::fromUtf8(p));
    link->setRepos(r);
    hide(c.hidden);
    page->startNewChat(std::nullopt);
    EXPECT_EQ(page->pickProject(), !c.opens);
    // With nothing selected this compares none with none, so the picker cases also prove that no
    // chat was started.
    EXPECT_EQ(selected ? selected->path : std::nullopt, c.opens);
    if (selected) {
      EXPECT_EQ(selected->title, QStringLiteral("New chat"));
    }
  }

  // the picker's pick: the same new chat for that folder
  hide({});
  projects({"/srv/z", "/srv/a"});
  // in the Projects page's order: without chats, by folder name
  EXPECT_EQ(page->pickerProjects(), QList<RepoInfo>({repo(QStringLiteral("/srv/a")), repo(QStringLiteral("/srv/z"))}));
  EXPECT_EQ(page->pickerProjectRows().at(0).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("a"));
  // The terminal name checked below comes from the picked folder, so the pick goes through the
  // same target rule as a folder given directly.
  page->pickProjectPath(QStringLiteral("/srv/a"));
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->path, QStringLiteral("/srv/a"));
  EXPECT_EQ(selected->terminal, QStringLiteral("vl-a"));
}

TEST_F(HostSessions, TheNewChatShortcutUsesTheCurrentProjectOnly) {
  // Two projects, so the shortcut can avoid the picker only by using the project page it is on.
  projects({"/srv/a", "/srv/b"});
  page->showPage(Page::project(QStringLiteral("/srv/b")));
  page->newChatShortcut();
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->path, QStringLiteral("/srv/b"));
  EXPECT_FALSE(page->pickProject());

  selected.reset();
  // The Chats page carries no project, and the one shown before must not be remembered: the
  // shortcut has to ask.
  page->showPage(Page::chats());
  page->newChatShortcut();
  EXPECT_FALSE(selected);
  EXPECT_TRUE(page->pickProject());

  page->openSwitcher();
  EXPECT_TRUE(page->switcher());
  EXPECT_NE(page->quickSwitcher(), nullptr);
}

TEST_F(HostSessions, AsksNeedAFolderOrTheHomeFolderAndCommandsGoToTheSignInSheet) {
  // With neither a folder nor known info there is no home folder to fall back on, so the ask is
  // dropped and not kept for later.
  page->ask(QStringLiteral("Fix"), QStringLiteral("Please fix"), std::nullopt);
  EXPECT_FALSE(selected) << "nothing while the server's info is unknown";

  // A folder passed in is enough on its own; the server's info is still unknown here.
  page->ask(QStringLiteral("Fix"), QStringLiteral("Please fix"), QStringLiteral("/srv/app"));
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->path, QStringLiteral("/srv/app"));

  HostInfo info;
  info.home = QStringLiteral("/home/me");
  // From here on an ask without a folder has the home folder to use.
  link->setHostInfo(info);
  page->ask(QStringLiteral("Fix"), QStringLiteral("Please fix"), std::nullopt);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->path, QStringLiteral("/home/me"));
  EXPECT_EQ(selected->prompt, QStringLiteral("Please fix"));
  EXPECT_EQ(selected->title, QStringLiteral("Fix"));

  // the sheets get these through their actions; a command never touches the selection
  page->setShowHealth(true);
  // A count and not a value: the selection already holds a target, and a rewrite with an equal one
  // would otherwise go unnoticed.
  const int before = selections;
  ASSERT_NE(page->healthSheet(), nullptr);
  page->healthSheet()->actions().runInTerminal(QStringLiteral("Update"), QStringLiteral("apt upgrade"));
  ASSERT_TRUE(page->signIn());
  EXPECT_EQ(page->signIn()->commandOverride, QStringLiteral("apt upgrade"));
  EXPECT_EQ(selections, before);
  ASSERT_NE(page->signInSheet(), nullptr);
  // The sheet's model must run the very session the page announces, so the two targets are
  // compared by identity.
  EXPECT_EQ(page->signInSheet()->model()->target().id(), page->signIn()->id());
  page->healthSheet()->actions().openTools();
  EXPECT_TRUE(page->showTools());
  ASSERT_NE(page->toolsSheet(), nullptr);
  // Unlike a command, an ask from a sheet does start a chat and so changes the selection.
  page->toolsSheet()->actions().ask(QStringLiteral("Tool"), QStringLiteral("p"), QStringLiteral("/x"));
  EXPECT_EQ(selected->path, QStringLiteral("/x"));
  // The tools sheet gets no action for opening itself. The slot is left empty, so code shared by
  // both sheets has to test it before calling.
  EXPECT_FALSE(static_cast<bool>(page->toolsSheet()->actions().openTools));
}

TEST_F(HostSessions, SignInsComeFromTheProviderTableAndGitHubWaitsForTheAddProjectSheet) {
  page->signInToProviderID(QStringLiteral("codex"));
  ASSERT_TRUE(page->signIn());
  EXPECT_EQ(page->signIn()->name, QStringLiteral("vl-login-codex"));
  // An id that is not in the table changes nothing; the sign-in already on show stays.
  page->signInToProviderID(QStringLiteral("nobody"));
  EXPECT_EQ(page->signIn()->name, QStringLiteral("vl-login-codex"));
  // Cleared first, so that the empty field checked below speaks for the delay.
  page->dismiss(QStringLiteral("signIn"));

  page->addProjectSignIn();
  // The sign-in is due 700 ms after the call: nothing at 699, there at the next millisecond.
  fx.clock.advance(std::chrono::milliseconds(699));
  EXPECT_FALSE(page->signIn());
  fx.clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(page->signIn());
  EXPECT_EQ(page->signIn()->title, QStringLiteral("Sign in to GitHub"));
  // Sign-ins run in their own sheet, so the window's selection has stayed empty through the whole
  // test.
  EXPECT_EQ(selected, std::nullopt);
}

TEST(QuickSwitcherMatches, ProjectsFirstThenChatsByPlainSubstrings) {
  QList<RepoInfo> projects;
  // Seven plain projects and one with "api" in its name make eight, more than the switcher lists
  // for an empty text.
  for (int i = 0; i < 7; ++i) projects << repo(QStringLiteral("/srv/p%1").arg(i));
  projects << repo(QStringLiteral("/srv/my-api/"));
  QList<ChatInfo> chats;
  // Fourteen chats with neither "api" nor "renamed" in them, enough to run over the limit for
  // chats.
  for (int i = 0; i < 14; ++i) chats << chat(QStringLiteral("c%1").arg(i), QStringLiteral("/srv/p0"));
  chats << chat(QStringLiteral("t"), QStringLiteral("/srv/x"), QStringLiteral("Fix API tests"));
  // Matches through its folder's name alone, as its title does not contain the text.
  chats << chat(QStringLiteral("f"), QStringLiteral("/srv/api-server"), QStringLiteral("Other"));
  ChatInfo named = chat(QStringLiteral("n"), QStringLiteral("/srv/x"), QStringLiteral("api in the title"));
  // The given name hides the title, so "api in the title" must not be found, while "renamed" must
  // be.
  named.name = QStringLiteral("Renamed");
  chats << named;
  chats << chat(QStringLiteral("proj"), QStringLiteral("/srv/Project"), QStringLiteral("in a folder called Project"));

  auto ids = [](const QList<QuickSwitcher::Match>& ms) {
    QStringList out;
    for (const auto& m : ms) out << m.id;
    return out.join(u' ');
  };
  struct Case {
    QString text;
    QString ids;
  };
  // An empty text gives the first 5 projects and the first 12 chats. " \tAPI\t " is trimmed of
  // spaces and tabs and compared without regard to case. It finds my-api by its folder, "t" by its
  // title and "f" by its folder.
  const Case cases[] = {
      {QString(), "/srv/p0 /srv/p1 /srv/p2 /srv/p3 /srv/p4 c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 c11"},
      {QStringLiteral(" \tAPI\t "), "/srv/my-api/ t f"},  // the shown title, not the given one
      {QStringLiteral("renamed"), "n"},
      {QStringLiteral("nothing"), ""},
      {QStringLiteral("api\n"), ""},  // line breaks are not trimmed
  };
  for (const Case& c : cases)
    EXPECT_EQ(ids(QuickSwitcher::matches(c.text, chats, projects)), c.ids) << c.text.toStdString();

  // The order is the project, then "t", then "f", so index 2 below is the chat found by its
  // folder.
  const auto api = QuickSwitcher::matches(QStringLiteral("api"), chats, projects);
  EXPECT_EQ(api[0].title, QStringLiteral("my-api"));
  // A project's second line is the fixed word "Project", while a chat's is the last part of its
  // folder. The symbol is chosen from that line.
  EXPECT_EQ(api[0].detail, QStringLiteral("Project"));
  EXPECT_EQ(api[2].title, QStringLiteral("Other"));
  EXPECT_EQ(api[2].detail, QStringLiteral("api-server"));
  EXPECT_EQ(QuickSwitcher::symbolFor(QStringLiteral("Project")), QStringLiteral("folder"));
  EXPECT_EQ(QuickSwitcher::symbolFor(QStringLiteral("api-server")), QStringLiteral("bubble.left"));

  // a chat whose folder is named "Project" shows as a folder: the symbol follows the line
  QuickSwitcher s(chats, {}, nullptr);
  s.setText(QStringLiteral("called project"));
  ASSERT_EQ(s.matchRows().size(), 1);
  EXPECT_EQ(s.matchRows()[0].toMap().value(QStringLiteral("symbol")).toString(), QStringLiteral("folder"));
  // The kind still says chat, so a row's symbol alone does not tell what it is.
  EXPECT_EQ(s.matchRows()[0].toMap().value(QStringLiteral("kind")).toString(), QStringLiteral("chat"));
}

TEST_F(HostSessions, TheSwitchersChoiceClosesItThenOpensThePick) {
  projects({"/srv/app", "/srv/api"});
  link->setChats({chat(QStringLiteral("c1"), QStringLiteral("/srv/app"), QStringLiteral("Fix app"))});
  // Both values are moved off their defaults to show that the switcher's move to a project keeps
  // them, which showPage() does not do.
  page->setSearch(QStringLiteral("kept"));
  page->setShown(36);
  page->openSwitcher();
  QuickSwitcher* s = page->quickSwitcher();
  ASSERT_NE(s, nullptr);
  // Two projects and one chat, all within the limits for an empty text.
  ASSERT_EQ(s->matches().size(), 3);

  // Return with no match does nothing and the switcher stays
  s->setText(QStringLiteral("zzz"));
  s->submit();
  EXPECT_TRUE(page->switcher());

  // Return with projects and chats matching picks the project: projects come first
  s->setText(QStringLiteral("app"));
  s->submit();
  EXPECT_FALSE(page->switcher());
  EXPECT_EQ(page->page(), Page::project(QStringLiteral("/srv/app")));
  EXPECT_EQ(page->search(), QStringLiteral("kept"));
  EXPECT_EQ(page->shown(), 36);
  EXPECT_FALSE(selected);

  page->openSwitcher();
  // The first switcher closed with its choice, so the pointer is fetched anew; the old one must
  // not be used again.
  s = page->quickSwitcher();
  s->setText(QStringLiteral("fix"));
  s->choose(0);
  EXPECT_FALSE(page->switcher());
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->resume, QStringLiteral("c1"));
  EXPECT_EQ(selected->name, QStringLiteral("c-c1"));

  // the lists follow the page's while it shows
  page->openSwitcher();
  // Changed while the switcher is open: the three matches seen at first drop to the two projects.
  link->setChats({});
  EXPECT_EQ(page->quickSwitcher()->matches().size(), 2);
}

// ---- the sign-in sheet's own session

TEST_F(HostSessions, DoneClosesTheOpenShellOnceAndTheSheetsGoingReadsTheServerAgain) {
  shellsOpen();
  HostInfo info;
  info.home = QStringLiteral("/home/me");
  // Set so that the sheet's closing has something to forget; without it the check below would hold
  // from the start.
  link->setHostInfo(info);
  page->runInTerminal(QStringLiteral("Login"), QStringLiteral("login"));
  SignInSheet* sheet = page->signInSheet();
  ASSERT_NE(sheet, nullptr);
  // The sheet owns the model and deletes it later, so a guarded pointer is needed to watch it go.
  QPointer<TerminalSessionModel> model = sheet->model();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->parent(), sheet) << "the sheet's own, never the registry's";
  // The sheet does not start its session by itself, so each test decides when the connect begins.
  model->start();
  ASSERT_TRUE(spinUntil([&] { return model->state().kind == TerminalSessionModel::Kind::connected; }));
  // Read after the connect has finished, so refreshes up to this point are not taken for the one
  // that follows the closing.
  const int refreshesBefore = refreshes;

  // The `sheet` pointer must not be used after this call, since the page gives its sheet up at
  // once.
  sheet->done();
  EXPECT_FALSE(page->signIn());
  EXPECT_EQ(page->signInSheet(), nullptr);
  // Checked before the event loop runs again: the shell closes within done() and does not wait for
  // the model's deletion.
  EXPECT_EQ(fakecore::shellCloses(), std::vector<int64_t>{7});
  EXPECT_FALSE(link->hostInfo()) << "the server's info is read again";
  ASSERT_TRUE(spinUntil([&] { return gone(model); })) << "the model and its screen go";
  // The model's own end finds the shell already closed and must not close it a second time.
  EXPECT_EQ(fakecore::shellCloses().size(), 1u);
  ASSERT_TRUE(spinUntil([&] { return refreshes > refreshesBefore; }));
}

TEST_F(HostSessions, DismissingDuringTheConnectAbandonsItAndOpensNoShell) {
  shellsOpen();
  holdConnect = true;
  page->runInTerminal(QStringLiteral("Login"), QStringLiteral("login"));
  QPointer<TerminalSessionModel> model = page->signInSheet()->model();
  model->start();
  // Once the call has arrived at the gate, the connect is certain to be under way when the sheet
  // is dismissed.
  ASSERT_TRUE(spinUntil([&] { return gate.arrivals() == 1; }));
  page->dismiss(QStringLiteral("signIn"));
  EXPECT_EQ(page->signInSheet(), nullptr);
  gate.open();
  // The connection belongs to the link, so it still completes; it is the session waiting for it
  // that is gone.
  ASSERT_TRUE(spinUntil([&] { return link->state().kind() == HostLink::State::Kind::connected && gone(model); }));
  // Lets the queue run dry and its results arrive, so a shell opened late would be counted by the
  // check that follows.
  coreQueue()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(fakecore::calls("vl_shell_open"), 0);
}

TEST_F(HostSessions, AShellThatOpensAfterTheDismissalIsClosedAtOnce) {
  holdOpen = true;
  shellsOpen();
  page->runInTerminal(QStringLiteral("Login"), QStringLiteral("login"));
  page->signInSheet()->model()->start();
  // The connect is not held here, so the single arrival is the call that opens the shell.
  ASSERT_TRUE(spinUntil([&] { return gate.arrivals() == 1; }));
  // another target replaces it: the old one goes like a dismissal, the new one has a model of its own
  page->runInTerminal(QStringLiteral("Other"), QStringLiteral("other"));
  ASSERT_NE(page->signInSheet(), nullptr);
  EXPECT_EQ(page->signInSheet()->model()->target().title, QStringLiteral("Other"));
  // The new model has not been started, so the held open still belongs to the replaced one.
  EXPECT_EQ(page->signInSheet()->model()->state().kind, TerminalSessionModel::Kind::idle);
  gate.open();
  // The shell arrives with nobody left to use it. It has to be closed by its handle, 7, or it
  // would stay open on the server.
  ASSERT_TRUE(spinUntil([&] { return fakecore::shellCloses() == std::vector<int64_t>{7}; }));
  // One more turn of the loop gives a second, unwanted close the chance to show up.
  QCoreApplication::processEvents();
  EXPECT_EQ(fakecore::shellCloses().size(), 1u);
}

TEST_F(HostSessions, DoneAfterTheShellEndedClosesNothing) {
  shellsOpen();
  page->runInTerminal(QStringLiteral("Login"), QStringLiteral("true"));
  // A plain pointer is enough here: the sheet stays, and keeps its model, until done() is called.
  TerminalSessionModel* model = page->signInSheet()->model();
  model->start();
  ASSERT_TRUE(spinUntil([&] { return model->state().kind == TerminalSessionModel::Kind::connected; }));
  // Shell 0 ends with code 0, as a command does that finished by itself.
  endShell(0, 0);
  ASSERT_TRUE(spinUntil([&] { return model->state().kind == TerminalSessionModel::Kind::ended; }));
  // The model lets go of its shell when the end is reported, which leaves done() with no handle to
  // close.
  EXPECT_EQ(model->shell(), nullptr);
  page->signInSheet()->done();
  EXPECT_FALSE(page->signIn());
  EXPECT_EQ(fakecore::calls("vl_shell_close"), 0);
}

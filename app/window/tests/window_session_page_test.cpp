// The session page's rules without a view: which page a target shows, what a picked
// history command is typed as, the "More" menu's entries, and the chat/terminal switch over
// a real registry with real session models, whose link reaches the fake core's scripted
// host agent (a late, a failing and a lost "chats endterminal", and a page gone meanwhile).
#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentCallsTesting.h"
#include "HealthSheetWorld.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "health/ChangesSheetModel.h"
#include "health/FilesSheet.h"
#include "sessions/AgentChatView.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/SessionRegistry.h"
#include "sessions/TerminalSessionModel.h"
#include "terminal/TerminalViewSurface.h"
#include "window/SessionPage.h"

using namespace vl::app;
using windowtest::titles;
using bridgetest::spinUntil;
using Mode = SessionPage::Mode;
using Content = SessionPage::Content;

namespace {

// Builds a target from its kind. "chat" is named c-1 and flagged as a chat, "project" is
// shell-only, "home" has no path, and "folder" has a path but neither flag. The kind is the name
// of all but the chat, so targets of different kinds get different names on the same host.
SessionTarget target(const char* kind) {
  SessionTarget t;
  t.hostID = healthtest::boxHost().id;
  const std::string k = kind;
  t.name = k == "chat" ? QStringLiteral("c-1") : QString::fromStdString(k);
  t.title = QStringLiteral("<b>api</b>");
  if (k != "home") t.path = QStringLiteral("/srv/api");
  t.chat = k == "chat";
  t.shellOnly = k == "project";
  return t;
}

// A server whose info has arrived. git is listed either way, so info(false) means known to lack
// claude, which is a different case from std::nullopt, where nothing is known yet. signedIn stays
// empty, so even info(true) describes an agent that is not signed in.
HostInfo info(bool claude) {
  HostInfo i;
  i.home = QStringLiteral("/home/me");
  i.tools.insert(QStringLiteral("git"), ToolInfo{});
  if (claude) i.tools.insert(QStringLiteral("claude"), ToolInfo{});
  return i;
}

}  // namespace

TEST(SessionPageRules, TheModeAndTheContentFollowTheFirstRuleThatApplies) {
  // An empty mode means the user has chosen nothing; an empty info means the server has not
  // answered yet.
  struct Case {
    const char* name;
    const char* kind;
    std::optional<Mode> mode;
    std::optional<HostInfo> info;
    bool problem;
    Mode effective;
    Content content;
  };
  // The rows show which rule wins. The target comes first: home with Mode::simple still gives the
  // terminal. A chosen mode comes next: a chat with Mode::simple and no info is a chat at once.
  // The server's tools decide last, and there a folder without claude falls back to the terminal
  // while a chat target does not.
  const std::vector<Case> cases = {
      {"home terminal, Claude Code there", "home", std::nullopt, info(true), false, Mode::terminal, Content::terminal},
      {"home terminal, chat chosen", "home", Mode::simple, info(true), false, Mode::terminal, Content::terminal},
      {"home terminal, nothing known", "home", std::nullopt, std::nullopt, false, Mode::terminal, Content::terminal},
      {"project shell, Claude Code there", "project", std::nullopt, info(true), false, Mode::terminal,
       Content::terminal},
      {"project shell, nothing known", "project", std::nullopt, std::nullopt, false, Mode::terminal,
       Content::terminal},
      {"chat, info on its way", "chat", std::nullopt, std::nullopt, false, Mode::terminal, Content::waiting},
      {"chat, helper problem and no info", "chat", std::nullopt, std::nullopt, true, Mode::terminal,
       Content::terminal},
      {"chat, Claude Code there", "chat", std::nullopt, info(true), false, Mode::simple, Content::chat},
      // the chat page says Claude Code is missing and points to Set up Claude
      {"chat, no Claude Code", "chat", std::nullopt, info(false), false, Mode::simple, Content::chat},
      {"folder, no Claude Code", "folder", std::nullopt, info(false), false, Mode::terminal, Content::terminal},
      {"chat, terminal chosen though Claude Code is there", "chat", Mode::terminal, info(true), false, Mode::terminal,
       Content::terminal},
      {"chat, chat chosen though no Claude Code", "chat", Mode::simple, info(false), false, Mode::simple,
       Content::chat},
      {"chat, chat chosen before any info", "chat", Mode::simple, std::nullopt, false, Mode::simple, Content::chat},
      {"folder, Claude Code there", "folder", std::nullopt, info(true), false, Mode::simple, Content::chat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // effectiveMode takes no problem flag. A chat without info is in terminal mode either way, and
    // the flag just turns its content from waiting into terminal.
    EXPECT_EQ(SessionPage::effectiveMode(target(c.kind), c.mode, c.info), c.effective);
    EXPECT_EQ(SessionPage::contentFor(target(c.kind), c.mode, c.info, c.problem), c.content);
  }
  // The raw names are matched by case: "terminal" in lower case yields no mode at all, which then
  // counts as nothing chosen.
  EXPECT_EQ(SessionPage::modeFromRaw(QStringLiteral("Simple")), Mode::simple);
  EXPECT_EQ(SessionPage::modeFromRaw(QStringLiteral("Terminal")), Mode::terminal);
  EXPECT_EQ(SessionPage::modeFromRaw(QStringLiteral("terminal")), std::nullopt);
  EXPECT_EQ(SessionPage::rawValue(Mode::simple), QStringLiteral("Simple"));
}

TEST(SessionPageRules, AHistoryCommandIsTypedWithoutAnythingThatRunsOrActs) {
  struct Case {
    const char* name;
    QString command;
    QByteArray typed;
  };
  // Control characters are dropped, not replaced, so the two lines "make" and "rm -rf /tmp/x" join
  // into one that waits for Enter. An escape sequence loses its ESC and BEL and leaves its
  // printable rest: ESC [A becomes "[A". Tab is the one control character in these rows that
  // stays.
  const std::vector<Case> cases = {
      {"plain", QStringLiteral("git status"), "git status"},
      {"line ends", QStringLiteral("make\r\nrm -rf /tmp/x\n"), "makerm -rf /tmp/x"},
      {"escape sequence", QStringLiteral("ls\x1b[A\x1b]0;t\x07"), "ls[A]0;t"},
      {"control keys and delete", QStringLiteral("sleep 9\x03\x04\x1a\x7f"), "sleep 9"},
      {"tabs stay", QStringLiteral("cd\tsrc"), "cd\tsrc"},
      {"UTF-8", QStringLiteral("echo \u00e9t\u00e9 \U0001F600"), "echo \xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
      {"nothing left", QStringLiteral("\r\n"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SessionPage::typedBytes(c.command), c.typed);
  }
  const SessionTarget home = SessionPage::homeTerminal(healthtest::boxHost().id);
  // The session key is made from the name "vl", while the user sees the title "Shell"; changing
  // the title must not change the key.
  EXPECT_EQ(home.id(), sessionKey(healthtest::boxHost().id, QStringLiteral("vl")));
  EXPECT_EQ(home.title, QStringLiteral("Shell"));
  EXPECT_FALSE(home.path || home.commandOverride || home.resume || home.terminal || home.prompt);
  EXPECT_FALSE(home.chat || home.shellOnly);
}

// A page over a registry of real agent sessions, whose input the scripted host agent takes,
// and stand-in terminals, which record what they are typed.
class SessionPageMenu : public ::testing::Test {
 protected:
  // Both makers note a plain pointer to each session they create before handing over the shared
  // one. The vectors they fill are declared after the registry, so the makers must not run until
  // the fixture is fully constructed.
  SessionPageMenu()
      : registry(SessionModelFactory{[this](const SessionTarget& t, std::shared_ptr<HostLink> link) {
                                       auto chat = AgentSessionModel::forRegistry(t, std::move(link));
                                       chats.push_back(chat.get());
                                       return chat;
                                     },
                                     [this](const SessionTarget& t, std::shared_ptr<HostLink>) {
                                       auto terminal = std::make_shared<windowtest::StandInTerminal>(t);
                                       terminals.push_back(terminal.get());
                                       return terminal;
                                     }}) {}
  // Pages go first, while the registry and the world they were built on still exist. The posted
  // deletes are then run by hand, because no event loop is left to run them once the test body is
  // over.
  ~SessionPageMenu() override {
    pages.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Without the beside binding the page is built as a second pane, which is what the !withBeside
  // argument says. The returned reference stays valid when later calls grow the vector, since it
  // holds pointers to the pages.
  SessionPage& page(const SessionTarget& t, bool withBeside = true) {
    SessionPage::Actions a;
    if (withBeside) {
      a.setBeside = [this](std::optional<SessionTarget> b) { beside = std::move(b); };
      a.hasBeside = [this] { return beside.has_value(); };
    }
    pages.push_back(std::make_unique<SessionPage>(t, w.link, registry, *w.store, *w.settings,
                                                  QList<SessionTarget>{target("folder")}, !withBeside, a));
    return *pages.back();
  }
  // The agent's input is answered; every other command as the world scripts it.
  void answerAgentInput() {
    // The present script is copied into the capture before the assignment replaces it, so rest is
    // the former handler and not this lambda calling itself.
    fakecore::script().exec = [rest = fakecore::script().exec](const fakecore::ExecCall& c) {
      return windowtest::answerAgentInput(c, rest);
    };
  }
  // What the terminal was typed, once posted sends have run.
  QString typed() {
    // Reads the terminal made last. After a second page has created its own terminal, the text
    // typed into the first can no longer be read through this.
    QCoreApplication::processEvents();
    return terminals.empty() ? QString() : terminals.back()->typed();
  }

  // Declared first and so destroyed last: the registry and the pages below go before the link,
  // store and settings.
  healthsheettest::World w;
  SessionRegistry registry;
  std::vector<RegisteredAgentSession*> chats;
  // Not owning: an entry is valid as long as its session lives, while the vector's size counts how
  // often the maker ran.
  std::vector<windowtest::StandInTerminal*> terminals;
  // The split view's state. It belongs to the fixture, and every page made with the binding reads
  // and writes this same value.
  std::optional<SessionTarget> beside;
  std::vector<std::unique_ptr<SessionPage>> pages;
};

TEST_F(SessionPageMenu, TheMoreMenuOffersWhatTheTargetAndItsModeAllow) {
  // The expected menus. Recent commands are missing while the chat shows, and both Changes and the
  // mode switch are missing for the project shell and the home terminal.
  const QStringList chat{"Open terminal", "Changes", "Files", "Preview a site", "Split view", "Snippets"};
  const QStringList back{"Back to chat", "Changes", "Files", "Preview a site", "Recent commands", "Split view",
                         "Snippets"};
  const QStringList shell{"Files", "Preview a site", "Recent commands", "Split view", "Snippets"};
  // Set before the pages are made, so the chat target opens as a chat and not in the waiting
  // state.
  w.link->setHostInfo(info(true));
  EXPECT_EQ(titles(page(target("chat")).moreItems()), chat);
  EXPECT_EQ(titles(page(target("project")).moreItems()), shell);
  EXPECT_EQ(titles(page(target("home")).moreItems()), shell);
  SessionPage& compact = page(target("home"));
  // Compact takes away the split view alone; the other shell entries keep their order.
  compact.setCompact(true);
  EXPECT_EQ(titles(compact.moreItems()), (QStringList{"Files", "Preview a site", "Recent commands", "Snippets"}));
  // the second pane has no binding of `beside`: no split view; its close without a
  // close given does nothing
  SessionPage& second = page(target("home"), false);
  EXPECT_FALSE(second.offersSplit());
  second.closeSecondary();
  second.closeSplit();
  EXPECT_FALSE(beside);
  // while the server's info is on its way the terminal's entries show
  w.link->setHostInfo(std::nullopt);
  SessionPage& waiting = page(target("chat"));
  EXPECT_EQ(waiting.content(), Content::waiting);
  EXPECT_EQ(titles(waiting.moreItems()), back);
  // The first entry is the mode switch, and its symbol stands for where it leads: a bubble while
  // in terminal mode, a terminal while in chat mode.
  EXPECT_EQ(waiting.moreItems()[0].toMap().value(QStringLiteral("symbol")), QStringLiteral("bubble.left"));
  // the info arrives: the menu and the content follow
  w.link->setHostInfo(info(true));
  EXPECT_EQ(waiting.content(), Content::chat);
  EXPECT_EQ(titles(waiting.moreItems()), chat);
  EXPECT_EQ(waiting.moreItems()[0].toMap().value(QStringLiteral("symbol")), QStringLiteral("terminal"));
}

TEST_F(SessionPageMenu, SnippetsGoToTheSessionOfTheModeAndCommandsIntoTheTerminal) {
  w.link->setHostInfo(info(true));
  SessionPage& p = page(target("chat"));
  // Opening the page in chat mode has already created its agent session.
  ASSERT_EQ(chats.size(), 1u);
  answerAgentInput();
  p.sendSnippet(QStringLiteral("run the <b>tests</b>"));
  // The snippet reaches the host agent through the link, so its arrival has to be waited for. The
  // markup in it must come through unchanged.
  EXPECT_TRUE(spinUntil([] { return !windowtest::agentSends().isEmpty(); }));
  EXPECT_EQ(windowtest::agentSends(), QStringList{"send run the <b>tests</b>"});
  // a recent command goes into the terminal session whatever the mode, without a line end
  p.typeCommand(QStringLiteral("make\r\n"));
  EXPECT_EQ(typed(), QStringLiteral("make"));

  SessionPage& shell = page(target("project"));
  shell.sendSnippet(QString());
  // A snippet ends with a carriage return, unlike a recent command, so an empty one is just Enter.
  EXPECT_EQ(typed(), QStringLiteral("\r"));
  shell.sendSnippet(QStringLiteral("ls \u00e9"));
  EXPECT_EQ(typed(), QStringLiteral("\rls \u00e9\r"));
}

TEST_F(SessionPageMenu, TheSheetsGetTheTargetsFolderAndTitleAndCloseThemselves) {
  SessionPage& p = page(target("chat"));
  p.setShowChanges(true);
  ASSERT_NE(p.changesSheet(), nullptr);
  EXPECT_EQ(p.changesSheet()->dir(), QStringLiteral("/srv/api"));
  // named after the project's folder, not the chat ("<b>api</b>" is the chat's title)
  EXPECT_EQ(p.changesSheet()->title(), QStringLiteral("Changes in api"));
  EXPECT_EQ(p.changesSheet()->link(), w.link);
  p.setShowFiles(true);
  ASSERT_NE(p.filesSheet(), nullptr);
  EXPECT_EQ(p.filesSheet()->root(), QStringLiteral("/srv/api"));
  EXPECT_EQ(p.filesSheet()->title(), QStringLiteral("api"));
  // "Done" closes a sheet, which clears its flag
  p.filesSheet()->done();
  ASSERT_TRUE(spinUntil([&] { return !p.showFiles(); }));
  // The two sheets have separate flags, so closing Files leaves Changes open.
  EXPECT_TRUE(p.showChanges());

  SessionPage& home = page(target("home"));
  home.setShowFiles(true);
  // With no host info the home folder is unknown and the sheet starts at the root of the file
  // system.
  EXPECT_EQ(home.filesSheet()->root(), QStringLiteral("/"));
  EXPECT_EQ(home.filesSheet()->title(), QStringLiteral("Home"));
  home.setShowFiles(false);
  // The sheet is closed, the info set and the sheet opened again; its root is now the home folder
  // from the info, which does not depend on claude being installed.
  w.link->setHostInfo(info(false));
  home.setShowFiles(true);
  EXPECT_EQ(home.filesSheet()->root(), QStringLiteral("/home/me"));
  // a target without a folder has no changes to show
  home.setShowChanges(true);
  // The request is refused by leaving the flag false, so no sheet without a folder is opened.
  EXPECT_FALSE(home.showChanges());
  home.setShowSnippets(true);
  EXPECT_TRUE(home.showSnippets());
  // dismiss takes the flag's name as text; it has to match the property's spelling.
  home.dismiss(QStringLiteral("showSnippets"));
  EXPECT_FALSE(home.showSnippets());
}

TEST_F(SessionPageMenu, AFolderTargetThatIsNoChatEndsNothingWhenSwitched) {
  w.link->setHostInfo(info(true));
  SessionPage& p = page(target("folder"));
  // No mode was chosen, but a folder on a server with claude opens as a chat.
  ASSERT_NE(p.chatView(), nullptr);
  p.toggleMode();
  EXPECT_EQ(p.mode(), Mode::terminal);
  QObject* terminal = p.terminal();
  ASSERT_NE(terminal, nullptr);
  // The mode is checked right after the press, with no waiting: a folder target makes no call to
  // the server before it returns to the chat.
  p.toggleMode();
  EXPECT_EQ(p.mode(), Mode::simple);
  // One agent session and one terminal session stay registered side by side, whichever of them is
  // shown.
  EXPECT_EQ(registry.agentSessions().size(), 1u);
  EXPECT_EQ(registry.sessions().size(), 1u);
  // both come back unchanged
  EXPECT_EQ(chats.size(), 1u);
  p.toggleMode();
  // The same object again and still one run of the maker: the terminal was kept and not rebuilt.
  EXPECT_EQ(p.terminal(), terminal);
  EXPECT_EQ(terminals.size(), 1u);
}

// The switch of a chat target over the real models and the scripted host agent.
class ChatSwitch : public ::testing::Test {
 protected:
  // The exact command that ends the chat's terminal, quotes included. It both selects the scripted
  // reply and is what ends() counts, so it must follow the name that target("chat") gives.
  static constexpr const char* kEnd = "chats endterminal -agent 'c-1'";

  // The real makers are used here. The info is set before any page exists, so a page opens as a
  // chat; a test that needs a server without claude replaces it before making its page.
  ChatSwitch() : registry(SessionModelFactory{AgentSessionModel::forRegistry, terminalViews()}) {
    w.link->setHostInfo(info(true));
  }
  static SessionModelFactory::TerminalMaker terminalViews() {
    // A maker is passed and not a surface, so that each call yields a new one.
    return TerminalSessionModel::forRegistry([] { return std::make_unique<TerminalViewSurface>(); });
  }
  ~ChatSwitch() override {
    page.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // On a second call the new page is built before the old one is destroyed, so for a moment both
  // stand over the same registry.
  void makePage() {
    page = std::make_unique<SessionPage>(target("chat"), w.link, registry, *w.store, *w.settings,
                                         QList<SessionTarget>{}, false, SessionPage::Actions{});
  }
  // Counts over the world's whole command list. A test that switches more than once has to compare
  // with an earlier count.
  size_t ends() {
    size_t n = 0;
    for (const std::string& c : w.commands()) n += c == kEnd;
    return n;
  }

  healthsheettest::World w;
  SessionRegistry registry;
  std::unique_ptr<SessionPage> page;
};

TEST_F(ChatSwitch, ToTheTerminalEndsTheAgentAndBackWaitsForTheServer) {
  makePage();
  ASSERT_EQ(page->content(), Content::chat);
  ASSERT_NE(page->chatView(), nullptr);
  // Holding the shared pointer keeps the first session's address in use, so the later comparison
  // cannot be fooled by a new session placed at the same address.
  const auto firstAgent = registry.agentSessions().value(target("chat").id());
  ASSERT_NE(firstAgent, nullptr);

  page->toggleMode();
  // Going to the terminal drops the agent session within the call, without waiting for the server.
  EXPECT_TRUE(registry.agentSessions().isEmpty());
  EXPECT_EQ(page->content(), Content::terminal);
  EXPECT_EQ(page->switchTitle(), QStringLiteral("Back to chat"));
  ASSERT_EQ(registry.sessions().size(), 1u);
  QObject* terminal = page->terminal();

  // The gate must be in place before the press; it holds back the answer, which makes the time
  // during the call observable.
  auto gate = w.late(kEnd, R"({"ok":true})");
  page->toggleMode();
  // the terminal session ends at once; the page keeps its terminal page until the answer
  EXPECT_TRUE(registry.sessions().isEmpty());
  // One arrival means the command has reached the host agent and is unanswered, so the next checks
  // do look at the page in mid-call.
  ASSERT_TRUE(spinUntil([&] { return gate->arrivals() == 1; }));
  EXPECT_EQ(page->content(), Content::terminal);
  EXPECT_EQ(page->terminal(), terminal);
  // a second press meanwhile asks the server again
  page->toggleMode();
  EXPECT_EQ(page->mode(), Mode::terminal);
  gate->open();
  // Both are waited for: the switch itself and two end commands, one for each press.
  ASSERT_TRUE(spinUntil([&] { return page->mode() == Mode::simple && ends() == 2; }));
  EXPECT_EQ(page->content(), Content::chat);
  // over a new agent session
  const auto secondAgent = registry.agentSessions().value(target("chat").id());
  ASSERT_NE(secondAgent, nullptr);
  EXPECT_NE(secondAgent, firstAgent);
  // The registry hands out its own session interface, so a cast across to QObject is needed to
  // compare it with the view's session.
  EXPECT_EQ(page->chatView()->sessionObject(), dynamic_cast<QObject*>(secondAgent.get()));
  // a tool map that changes now leaves the chosen mode
  w.link->setHostInfo(info(false));
  EXPECT_EQ(page->content(), Content::chat);
}

TEST_F(ChatSwitch, AChatOnAServerWithoutTheAgentSaysSoPointsToSetUpAndAsksTheServerAgainOnce) {
  w.link->setHostInfo(info(false));
  int setUps = 0;
  SessionPage::Actions a;
  a.setUpAgent = [&setUps] { ++setUps; };
  // Built directly and not by makePage, which passes no actions, because the set-up callback is
  // needed.
  page = std::make_unique<SessionPage>(target("chat"), w.link, registry, *w.store, *w.settings,
                                       QList<SessionTarget>{}, false, a);
  ASSERT_EQ(page->content(), Content::chat);
  AgentChatView* view = page->chatView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->agentProblem(),
            QStringLiteral("Claude Code is not installed on this server. Set it up before your first message."));
  EXPECT_TRUE(view->canSetUpAgent());
  view->setUpAgent();
  EXPECT_EQ(setUps, 1);
  // the server is asked again, once: the agent may have been installed since
  EXPECT_TRUE(w.link->infoStale() || spinUntil([&] {
                const auto c = w.commands();
                return std::find(c.begin(), c.end(), "info") != c.end();
              }));
  // a message is refused where it is typed, and kept
  view->setDraft(QStringLiteral("hello"));
  view->send();
  EXPECT_EQ(view->refusal(), QStringLiteral("Not sent: Claude Code is not installed on this server."));
  EXPECT_EQ(view->draft(), QStringLiteral("hello"));

  // installed meanwhile: the note goes, on this page and the next
  w.link->setHostInfo(info(true));
  // Having the tool is not enough: info(true) has no signedIn entry, so the note changes from not
  // installed to not signed in. It goes away when signedIn holds true for claude.
  EXPECT_EQ(view->agentProblem(),
            QStringLiteral("Claude Code is not signed in on this server. Sign in before you send a message."));
  HostInfo in = info(true);
  in.signedIn.insert(QStringLiteral("claude"), true);
  w.link->setHostInfo(in);
  EXPECT_EQ(view->agentProblem(), QString());
  EXPECT_FALSE(view->canSetUpAgent());
}

// The warnings logged while it lives.
struct Warnings {
  // Qt's message handler is process-wide and a plain function, so the texts are kept in a static
  // list. While this object lives nothing is passed on to the former handler, and the destructor
  // puts that one back.
  Warnings() { previous = qInstallMessageHandler(&Warnings::note); }
  ~Warnings() { qInstallMessageHandler(previous); }
  static void note(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) seen() << text;
  }
  // The list outlives every Warnings object and keeps old entries, so it has to be cleared before
  // each use.
  static QStringList& seen() {
    static QStringList all;
    return all;
  }
  QtMessageHandler previous;
};

TEST_F(ChatSwitch, AFailingOrLostCallStillSwitches) {
  struct Case {
    const char* name;
    std::string reply;
    // Whether the reply is scripted through replyRaw instead of reply.
    bool raw;
  };
  const std::vector<Case> cases = {
      {"refused", healthtest::failureLine("no such agent"), false},
      {"connection lost", R"({"code":"connection_lost","error":"session closed","ok":false})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makePage();
    // Set outright and not toggled, so each round starts from the terminal however its page
    // opened.
    page->setMode(Mode::terminal);
    if (c.raw) w.replyRaw(kEnd, c.reply);
    else w.reply(kEnd, c.reply);
    // The first round's command is still counted in the second, hence the difference and not a
    // fixed number.
    const size_t before = ends();
    Warnings::seen().clear();
    // Installed just before the switch, so warnings from building the page are not counted.
    Warnings warnings;
    page->toggleMode();
    // The failure does not keep the user in the terminal: the page goes back to the chat as it
    // does after a good answer.
    ASSERT_TRUE(spinUntil([&] { return page->mode() == Mode::simple; }));
    EXPECT_EQ(ends(), before + 1);
    // logged, with the agent's id
    ASSERT_EQ(Warnings::seen().size(), 1) << Warnings::seen().join(u'\n').toStdString();
    // Just the start is compared, because what follows is the reason, which differs between the
    // two cases.
    EXPECT_TRUE(Warnings::seen()[0].startsWith(QStringLiteral("ending the chat terminal of c-1 failed: ")))
        << Warnings::seen()[0].toStdString();
    EXPECT_EQ(page->content(), Content::chat);
  }
}

TEST_F(ChatSwitch, APageGoneDuringTheCallIsLeftAlone) {
  // the chat shown as its terminal: no agent session is left
  makePage();
  page->toggleMode();
  ASSERT_EQ(page->content(), Content::terminal);
  ASSERT_TRUE(registry.agentSessions().isEmpty());
  auto gate = w.late(kEnd, R"({"ok":true})");
  page->toggleMode();
  ASSERT_TRUE(spinUntil([&] { return gate->arrivals() == 1; }));
  // A QPointer becomes null when its object is destroyed, which proves that the call in flight
  // does not keep the page alive.
  QPointer<SessionPage> held(page.get());
  page.reset();
  EXPECT_TRUE(held.isNull());
  gate->open();
  ASSERT_TRUE(spinUntil([&] { return ends() == 1; }));
  // First the workers finish, then whatever they posted to this thread is delivered. Without both
  // steps the check below could pass simply because the answer had not been handled yet.
  coreQueue()->waitForDone();
  QCoreApplication::processEvents();
  // nothing was made for the gone page
  EXPECT_TRUE(registry.agentSessions().isEmpty());
}

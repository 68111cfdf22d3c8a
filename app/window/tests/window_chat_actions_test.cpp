// The host page's chat actions without a view: what a rename sends, rename and delete over
// the fake core (the exact lines, the host agent's refusals in the problem text, the
// window's selection, tasks that outlive their dialog and their page), tables of pin, unpin
// and hide sequences against the stored record, the hidden-items sheet over a real store
// (and a second device on the same sync folder), the secret sheet's "Save" rule, and the
// last-chat memory across a restart.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "FakeCore.h"
#include "LaunchTestSupport.h"
#include "TestSupport.h"
#include "SyncDevice.h"
#include "WindowTestSupport.h"
#include "bridge/CoreQueue.h"
#include "link/HelperRunner.h"
#include "store/FolderSync.h"
#include "store/OwnerCheck.h"
#include "store/SecretStore.h"
#include "store/UserSettings.h"
#include "store/VaultKey.h"
#include "temp_dir.h"
#include "window/ChatActions.h"
#include "window/ChatsPage.h"
#include "window/HiddenSheet.h"
#include "window/HostDetailView.h"
#include "window/HostTargets.h"
#include "window/ScenePhase.h"
#include "window/SecretSheet.h"

using namespace vl::app;
using bridgetest::spinUntil;
using fakecore::Reply;

namespace {

const char* kConnected =
    R"({"conn":41,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAA","pinned":true},"ok":true})";

// The core's reply to a command that ran and printed `out`.
std::string execReply(const std::string& out) {
  QJsonObject o{{QStringLiteral("ok"), true}, {QStringLiteral("stdout"), QString::fromStdString(out)},
                {QStringLiteral("stderr"), QString()}, {QStringLiteral("exitCode"), 0}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

ChatInfo chat(const QString& id, const QString& title = QStringLiteral("Fix the build"),
              std::optional<QString> name = std::nullopt) {
  ChatInfo c;
  c.id = id;
  c.dir = QStringLiteral("/srv/app");
  c.title = title;
  c.name = std::move(name);
  c.updated = 100;
  return c;
}

std::string failure(const std::string& text) {
  return R"({"ok":false,"code":"chat","error":")" + text + R"("})";
}

// Every refresh of `link` ends at once: its connect fails.
void offline(HostLink& link) {
  link.setConnectStep([](HostLink&) -> QCoro::Task<HostLink::Connection> {
    throw std::runtime_error("offline");
    co_return HostLink::Connection();
  });
}

// "pinned" absent: "-"; else its entries joined by blanks, in brackets.
std::string shown(const HiddenItems& h) {
  std::string pinned = "-";
  if (h.pinned) pinned = "[" + h.pinned->join(u' ').toStdString() + "]";
  return "chats=" + h.chats.join(u' ').toStdString() + " projects=" + h.projects.join(u' ').toStdString() +
         " pinned=" + pinned;
}

// A page over a link whose connect and host agent are the fake core's: the rename and
// delete lines get the reply the test sets (or, with `hold`, wait for the gate first); every
// other line is a refresh's, answered with nothing listed.
class ChatActionsOnTheCore : public ::testing::Test {
 protected:
  ChatActionsOnTheCore() {
    fakecore::reset();
    fakecore::script().connect = [this](const std::string&, fakecore::SignCall) {
      if (holdConnect) gate.wait();
      return Reply(kConnected);
    };
    fakecore::script().exec = [this](const fakecore::ExecCall& call) -> Reply {
      const bool action = call.command.find(" chats rename ") != std::string::npos ||
                          call.command.find(" chats delete ") != std::string::npos;
      if (!action) return Reply(execReply(R"({"ok":true,"chats":[],"repos":[],"sessions":[]})"));
      if (replyLikeCommand) return Reply(execReply(failure("refused" + call.command.substr(call.command.find(" -id ")))));
      if (coreFailure) return Reply(R"({"ok":false,"code":"exec_failed","error":"the channel closed"})");
      return Reply(execReply(reply));
    };
    link = windowtest::boxLink(host, *fx.store, fx.clock, settings);
    link->setConnectStep([](HostLink& l) -> QCoro::Task<HostLink::Connection> {
      HostLink::Connection c = co_await SSHConnection::connect(ConnectConfig{});
      l.adoptConnection(c);
      l.setState(HostLink::State::connected());
      co_return c;
    });
    link->helperInstall().setReady(true);  // no install check: only the commands reach the core
    QObject::connect(link.get(), &HostLink::scanningChanged, [this] {
      if (link->scanning()) ++refreshes;
      else ++refreshesDone;
    });
    HostDetailView::Selection s{[this] { return selected; }, [this](std::optional<SessionTarget> t) { selected = t; }};
    page = windowtest::hostPage(link, std::move(s), *fx.store, settings, phase, fx.clock);
  }
  ~ChatActionsOnTheCore() override {
    page.reset();
    gate.open();
    spinUntil([this] { return !link->scanning(); });
    coreQueue()->waitForDone();
  }

  // The rename and delete lines the core was given, after the program's path.
  std::vector<fakecore::ExecCall> actionCalls() const {
    std::vector<fakecore::ExecCall> out;
    for (fakecore::ExecCall c : fakecore::execCalls()) {
      const std::string prefix = kHelperProgramPrefix;
      if (c.command.rfind(prefix, 0) != 0) continue;
      c.command = c.command.substr(prefix.size());
      if (c.command.rfind("chats rename ", 0) == 0 || c.command.rfind("chats delete ", 0) == 0) out.push_back(c);
    }
    return out;
  }
  // Waits for the actions' tasks: their lines sent and every refresh they started ended.
  void settle(size_t lines, int refreshesExpected) {
    ASSERT_TRUE(spinUntil([&] { return actionCalls().size() >= lines; }));
    ASSERT_TRUE(spinUntil([&] { return refreshesDone >= refreshesExpected && !link->scanning(); }));
    QCoreApplication::processEvents();
  }

  launchtest::StoreOnDisk fx;
  UserSettings settings{QString::fromStdString(fx.dir.file("app.conf"))};
  ScenePhase phase;
  Host host;
  std::shared_ptr<HostLink> link;
  std::optional<SessionTarget> selected;
  std::unique_ptr<HostDetailView> page;
  fakecore::Gate gate;
  bool holdConnect = false;
  bool replyLikeCommand = false;
  bool coreFailure = false;
  std::string reply = R"({"ok":true})";
  int refreshes = 0;
  int refreshesDone = 0;
};

}  // namespace

TEST(RenameTitle, TrimmedAndNothingForAnEmptyOrUnchangedName) {
  const ChatInfo untitled = chat("a", "Fix the build");
  const ChatInfo named = chat("b", "Fix the build", QStringLiteral("Build fix"));
  const ChatInfo emptyName = chat("c", "Fix the build", QString());
  struct Case {
    const char* what;
    ChatInfo chat;
    QString text;
    std::optional<QString> sent;
  } cases[] = {
      {"empty", untitled, QString(), std::nullopt},
      {"white space and line breaks only", untitled, QStringLiteral(" \t\r\n "), std::nullopt},
      {"the title with spaces around it", untitled, QStringLiteral("  Fix the build\n"), std::nullopt},
      {"a new name, trimmed", untitled, QStringLiteral("\t New name \n"), QStringLiteral("New name")},
      {"a line break inside stays for the host agent to judge", untitled, QStringLiteral("a\nb"), QStringLiteral("a\nb")},
      {"a named chat's own name", named, QStringLiteral("Build fix "), std::nullopt},
      {"a named chat back to its title", named, QStringLiteral("Fix the build"), QStringLiteral("Fix the build")},
      {"an empty name counts as none", emptyName, QStringLiteral("Fix the build"), std::nullopt},
      {"quotes, dollars and backslashes intact", untitled, QStringLiteral(" it's \"$HOME\" \\n "),
       QStringLiteral("it's \"$HOME\" \\n")},
  };
  for (const Case& c : cases) EXPECT_EQ(renameTitle(c.chat, c.text), c.sent) << c.what;
  EXPECT_EQ(deleteChatArguments(QStringLiteral("it's")), QStringLiteral("chats delete -id 'it'\\''s'"));
}

TEST_F(ChatActionsOnTheCore, RenameStartsWithTheShownTitleSendsOneQuotedLineAndRefreshesOnce) {
  const ChatInfo c = chat(QStringLiteral("id'1"), QStringLiteral("Fix"), QString());
  link->setChats({c});
  page->chatsPage().startRename(c.id);
  EXPECT_EQ(page->newName(), QStringLiteral("Fix")) << "an empty name starts the field with the title";
  ASSERT_TRUE(page->renaming());
  page->setNewName(QStringLiteral("  Say \"hi\" to $HOME \\ it's\n"));
  page->saveRename();
  EXPECT_FALSE(page->renaming()) << "the alert goes at once";
  ASSERT_NO_FATAL_FAILURE(settle(1, 1));
  const auto calls = actionCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, R"(chats rename -id 'id'\''1' -title 'Say "hi" to $HOME \ it'\''s')");
  EXPECT_TRUE(calls[0].stdinNull);
  EXPECT_EQ(calls[0].timeoutMs, 45000);
  EXPECT_EQ(refreshes, 1);
  EXPECT_FALSE(page->chatProblem());

  // unchanged or empty: nothing goes out, nothing shows
  for (const char* text : {" Fix ", "  \n"}) {
    link->setChats({c});
    page->chatsPage().startRename(c.id);
    ASSERT_TRUE(page->renaming());
    page->setNewName(QString::fromUtf8(text));
    page->saveRename();
    EXPECT_FALSE(page->renaming());
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(actionCalls().size(), 1u);
  EXPECT_EQ(refreshes, 1);
  EXPECT_FALSE(page->chatProblem());
}

TEST_F(ChatActionsOnTheCore, AFailureShowsItsTextAndChangesNothingElse) {
  struct Case {
    const char* what;
    bool del;
    std::string reply;
    bool core;
    const char* problem;
  } cases[] = {
      {"a name the host agent refuses", false, failure("a name needs 1 to 120 characters on one line"), false,
       "Could not rename: a name needs 1 to 120 characters on one line"},
      {"a running chat", true, failure("this chat is running; stop it first"), false,
       "Could not delete: this chat is running; stop it first"},
      {"a chat gone from the server", true, failure("no such chat"), false, "Could not delete: no such chat"},
      {"a rename the connection drops", false, "", true, "Could not rename: the channel closed"},
      {"a delete the connection drops", true, "", true, "Could not delete: the channel closed"},
  };
  const ChatInfo c = chat(QStringLiteral("a"));
  link->setChats({c});
  const SessionTarget open = HostTargets::chat(host.id, c);
  size_t lines = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    reply = k.reply;
    coreFailure = k.core;
    selected = open;
    link->helperInstall().setReady(true);
    page->setChatProblem(std::nullopt);
    if (k.del) {
      page->chatsPage().askDelete(c.id);
      page->confirmDelete();
      EXPECT_FALSE(page->deleting());
    } else {
      page->chatsPage().startRename(c.id);
      page->setNewName(QStringLiteral("x"));
      page->saveRename();
    }
    ASSERT_TRUE(spinUntil([&] { return page->chatProblem().has_value(); }));
    EXPECT_EQ(page->chatProblemText(), QString::fromUtf8(k.problem));
    EXPECT_EQ(actionCalls().size(), ++lines);
    EXPECT_EQ(refreshes, 0);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->resume, c.id) << "the selection stays";
    EXPECT_EQ(link->chats().size(), 1) << "the list stays";
  }
  // "OK" clears the problem
  page->dismiss(QStringLiteral("chatProblem"));
  EXPECT_FALSE(page->chatProblem());
}

TEST_F(ChatActionsOnTheCore, ADeleteClearsOnlyASelectionThatResumesThatChat) {
  const ChatInfo gone = chat(QStringLiteral("it's"));
  const ChatInfo other = chat(QStringLiteral("b"));
  link->setChats({gone, other});
  SessionTarget fresh = HostTargets::newChat(host.id, gone.dir);
  struct Case {
    const char* what;
    std::optional<SessionTarget> before;
    bool cleared;
  } cases[] = {
      {"the deleted chat open", HostTargets::chat(host.id, gone), true},
      {"another chat open", HostTargets::chat(host.id, other), false},
      {"a new chat without an id yet", fresh, false},
      {"the server's shell", HostDetailView::serverShell(host.id), false},
      {"nothing", std::nullopt, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    selected = c.before;
    link->setChats({gone, other});  // the refresh before listed nothing
    page->chatsPage().askDelete(gone.id);
    ASSERT_TRUE(page->deleting());
    EXPECT_EQ(page->deleting()->id, gone.id);
    page->confirmDelete();
    ++n;
    ASSERT_NO_FATAL_FAILURE(settle(size_t(n), n));
    EXPECT_EQ(refreshes, n) << "one refresh after each delete";
    if (c.cleared) {
      EXPECT_FALSE(selected);
    } else {
      EXPECT_EQ(selected.has_value(), c.before.has_value());
      if (selected && c.before) {
        EXPECT_EQ(selected->name, c.before->name);
      }
    }
  }
  for (const fakecore::ExecCall& call : actionCalls()) {
    EXPECT_EQ(call.command, R"(chats delete -id 'it'\''s')");
    EXPECT_TRUE(call.stdinNull);
    EXPECT_EQ(call.timeoutMs, 45000);
  }
  EXPECT_FALSE(page->chatProblem());
}

TEST_F(ChatActionsOnTheCore, TwoRenamesStartedTogetherEachEndWithTheirOwnChat) {
  const ChatInfo a = chat(QStringLiteral("a"), QStringLiteral("First"));
  const ChatInfo b = chat(QStringLiteral("b"), QStringLiteral("Second"));
  link->setChats({a, b});
  // both wait for one connect, which the gate holds; each line echoes its own arguments
  holdConnect = true;
  replyLikeCommand = true;
  page->chatsPage().startRename(a.id);
  page->setNewName(QStringLiteral("One"));
  page->saveRename();
  ASSERT_TRUE(gate.awaitArrivals(1));
  page->chatsPage().startRename(b.id);
  EXPECT_EQ(page->newName(), QStringLiteral("Second"));
  page->setNewName(QStringLiteral("Two"));
  page->saveRename();
  gate.open();
  ASSERT_TRUE(spinUntil([&] { return actionCalls().size() == 2; }));
  QStringList lines;
  for (const auto& c : actionCalls()) lines << QString::fromStdString(c.command);
  lines.sort();
  EXPECT_EQ(lines, (QStringList{"chats rename -id 'a' -title 'One'", "chats rename -id 'b' -title 'Two'"}));
  ASSERT_TRUE(spinUntil([&] { return page->chatProblem().has_value(); }));
  EXPECT_TRUE(page->chatProblemText().startsWith(QStringLiteral("Could not rename: refused -id ")));
}

TEST_F(ChatActionsOnTheCore, ATaskRunsToItsEndAfterItsPageHasGone) {
  const ChatInfo c = chat(QStringLiteral("a"));
  link->setChats({c});
  selected = HostTargets::chat(host.id, c);
  holdConnect = true;
  page->chatsPage().askDelete(c.id);
  page->confirmDelete();
  page->chatsPage().startRename(c.id);
  page->setNewName(QStringLiteral("New"));
  page->saveRename();
  ASSERT_TRUE(gate.awaitArrivals(1));
  page.reset();
  gate.open();
  ASSERT_NO_FATAL_FAILURE(settle(2, 1));
  EXPECT_GE(refreshes, 1) << "the server's lists are read again";
  EXPECT_TRUE(selected) << "a gone page writes nothing, not even the window's selection";

  // a failure after the page has gone reaches nothing either
  reply = failure("no such chat");
  page = windowtest::hostPage(link, HostDetailView::Selection{}, *fx.store, settings, phase, fx.clock);
  page->deleteChat(c);
  page.reset();
  ASSERT_TRUE(spinUntil([&] { return actionCalls().size() == 3; }));
  coreQueue()->waitForDone();
  QCoreApplication::processEvents();
}

// ---- pins and hidden items against the stored record

TEST(PinsAndHidden, SequencesAgainstTheStoredRecord) {
  struct Case {
    const char* what;
    QStringList chats, projects;
    std::optional<QStringList> pinned;
    const char* steps;  // "p:id" pin/unpin, "h:id" hide chat, "x:path" hide project
    const char* after;
  } cases[] = {
      {"a first pin makes the list", {}, {}, std::nullopt, "p:a", "chats= projects= pinned=[a]"},
      {"the newest pin comes first", {}, {}, std::nullopt, "p:a p:b p:c", "chats= projects= pinned=[c b a]"},
      {"pin then unpin leaves the pins as before", {}, {}, QStringList{"x", "y"}, "p:a p:a",
       "chats= projects= pinned=[x y]"},
      {"unpin keeps the order of the rest", {}, {}, QStringList{"x", "a", "y"}, "p:a", "chats= projects= pinned=[x y]"},
      {"unpin takes the first of duplicates only", {}, {}, QStringList{"a", "x", "a"}, "p:a",
       "chats= projects= pinned=[x a]"},
      {"the last unpin leaves an empty list", {}, {}, QStringList{"a"}, "p:a", "chats= projects= pinned=[]"},
      {"hiding appends, also what is hidden", {"a"}, {}, std::nullopt, "h:b h:a", "chats=a b a projects= pinned=-"},
      {"hiding a project appends its folder", {}, {"/srv/x"}, std::nullopt, "x:/srv/y x:/srv/x",
       "chats= projects=/srv/x /srv/y /srv/x pinned=-"},
      {"pins leave hidden items as read", {"h"}, {"/p"}, std::nullopt, "p:a h:a",
       "chats=h a projects=/p pinned=[a]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    launchtest::StoreOnDisk fx;
    UserSettings settings(QString::fromStdString(fx.dir.file("app.conf")));
    ScenePhase phase;
    Host host;
    auto link = windowtest::boxLink(host, *fx.store, fx.clock, settings);
    auto page = windowtest::hostPage(link, HostDetailView::Selection{}, *fx.store, settings, phase, fx.clock);
    HiddenItems start = fx.store->hidden(host.id);
    start.chats = c.chats;
    start.projects = c.projects;
    start.pinned = c.pinned;
    fx.store->saveHidden(start);
    for (const QString& step : QString::fromUtf8(c.steps).split(u' ')) {
      const QString arg = step.mid(2);
      if (step.startsWith(u'p')) page->chatsPage().togglePin(arg);
      else if (step.startsWith(u'h')) page->chatsPage().hideChat(arg);
      else page->chatsPage().hideProject(arg);
    }
    const HiddenItems after = fx.store->hidden(host.id);
    EXPECT_EQ(after.id, start.id);
    EXPECT_EQ(shown(after), c.after);
    ASSERT_EQ(fx.store->hiddenItems().size(), 1);
    EXPECT_EQ(fx.store->hiddenItems()[0], after) << "one record per server, the stored one";
  }
}

// ---- the hidden-items sheet

namespace {

class HiddenItemsSheet : public ::testing::Test {
 protected:
  HiddenItemsSheet() {
    link = windowtest::boxLink(host, *fx.store, fx.clock, settings);
    page = windowtest::hostPage(link, HostDetailView::Selection{}, *fx.store, settings, phase, fx.clock);
  }
  void hide(QStringList chats, QStringList projects, std::optional<QStringList> pinned) {
    HiddenItems h = fx.store->hidden(host.id);
    h.chats = std::move(chats);
    h.projects = std::move(projects);
    h.pinned = std::move(pinned);
    fx.store->saveHidden(h);
  }
  static std::string rows(const QList<HiddenSheet::Row>& list) {
    QStringList out;
    for (const HiddenSheet::Row& r : list) out << r.key + u'=' + r.label;
    return out.join(u'|').toStdString();
  }

  launchtest::StoreOnDisk fx;
  UserSettings settings{QString::fromStdString(fx.dir.file("app.conf"))};
  ScenePhase phase;
  Host host;
  std::shared_ptr<HostLink> link;
  std::unique_ptr<HostDetailView> page;
};

}  // namespace

TEST_F(HiddenItemsSheet, RowsFollowTheStoreAndTheServersChats) {
  page->menuAction(QStringLiteral("hidden"));
  HiddenSheet* sheet = page->hiddenSheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->nothingHidden());
  int changes = 0;
  QObject::connect(sheet, &HiddenSheet::changed, [&] { ++changes; });

  // one project alone: the button, then "Projects" only
  hide({}, {QStringLiteral("/srv/my app")}, std::nullopt);
  EXPECT_FALSE(sheet->nothingHidden());
  EXPECT_EQ(rows(sheet->projectList()), "/srv/my app=my app");
  EXPECT_EQ(rows(sheet->chatList()), "");
  EXPECT_EQ(changes, 1);

  // chats in stored order, by shown title, or gone; the list arriving relabels them
  hide({"named", "gone", "plain"}, {}, std::nullopt);
  EXPECT_EQ(rows(sheet->chatList()), "named=A chat no longer on this server|gone=A chat no longer on this server|"
                                     "plain=A chat no longer on this server");
  link->setChats({chat("plain", "Fix <b>it</b>"), chat("named", "t", QStringLiteral("My name"))});
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(rows(sheet->chatList()), "named=My name|gone=A chat no longer on this server|plain=Fix <b>it</b>");

  // the gone one can be shown again; the page's lists take the others back at once
  sheet->showChat(QStringLiteral("gone"));
  EXPECT_EQ(rows(sheet->chatList()), "named=My name|plain=Fix <b>it</b>");
  sheet->showChat(QStringLiteral("plain"));
  EXPECT_EQ(page->visibleChats().size(), 1);
  EXPECT_TRUE(page->showHidden()) << "the sheet stays open";
}

TEST_F(HiddenItemsSheet, ShowRemovesEveryEqualEntryAndEverythingClearsThePins) {
  page->setShowHidden(true);
  HiddenSheet& sheet = *page->hiddenSheet();
  hide({"a", "b", "a"}, {"/p", "/q", "/p"}, QStringList{"x", "a"});
  sheet.showProject(QStringLiteral("/p"));
  EXPECT_EQ(shown(fx.store->hidden(host.id)), "chats=a b a projects=/q pinned=[x a]");
  sheet.showChat(QStringLiteral("a"));
  EXPECT_EQ(shown(fx.store->hidden(host.id)), "chats=b projects=/q pinned=[x a]");
  sheet.showEverything();
  const HiddenItems after = fx.store->hidden(host.id);
  EXPECT_EQ(shown(after), "chats= projects= pinned=-");
  EXPECT_EQ(after.id, QStringLiteral("hidden-") + host.id.toString(QUuid::WithoutBraces).toUpper());
  EXPECT_TRUE(sheet.nothingHidden());
  // the sheet goes with its field
  page->dismiss(QStringLiteral("showHidden"));
  EXPECT_FALSE(page->hiddenSheet());
}

using Device = windowtest::SyncDevice;

TEST(HiddenItemsAcrossDevices, AnOpenSheetTakesInAChangeThatArrivesBySync) {
  windowtest::SyncFolder folder("vl-hidden-sync");
  ASSERT_TRUE(folder.ready());
  {
    Device other(folder, "a");
    Device here(folder, "b");
    UserSettings settings(QString::fromStdString(folder.tmp.file("app.conf")));
    ScenePhase phase;
    Host h;
    auto link = windowtest::boxLink(h, *here.store, folder.clock, settings);
    auto page = windowtest::hostPage(link, HostDetailView::Selection{}, *here.store, settings, phase, folder.clock);
    HiddenItems items = here.store->hidden(h.id);
    items.chats = {QStringLiteral("a"), QStringLiteral("b")};
    here.store->saveHidden(items);
    ASSERT_NO_FATAL_FAILURE(here.sync());
    ASSERT_NO_FATAL_FAILURE(other.sync());
    ASSERT_EQ(other.store->hidden(h.id).chats.size(), 2);
    // the passes the stores scheduled after these saves go first, and the next change is newer
    folder.clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(spinUntil([&] { return !here.store->sync()->running() && !other.store->sync()->running(); }));

    page->setShowHidden(true);
    HiddenSheet& sheet = *page->hiddenSheet();
    ASSERT_EQ(sheet.chatList().size(), 2);
    // the other device shows one chat again; this device's next pass brings it
    HiddenItems there = other.store->hidden(h.id);
    there.chats = {QStringLiteral("b")};
    other.store->saveHidden(there);
    ASSERT_NO_FATAL_FAILURE(other.sync());
    int changes = 0;
    QObject::connect(&sheet, &HiddenSheet::changed, [&] { ++changes; });
    ASSERT_NO_FATAL_FAILURE(here.sync());
    EXPECT_GE(changes, 1);
    ASSERT_EQ(sheet.chatList().size(), 1);
    EXPECT_EQ(sheet.chatList()[0].key, QStringLiteral("b"));
    // the passes the saves scheduled end before the stores go
    folder.clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(spinUntil([&] { return !here.store->sync()->running() && !other.store->sync()->running(); }));
  }
}

// ---- the secret sheet

TEST(SecretSheetSave, EnabledOnlyForOneWordWithoutControlCharacters) {
  const QString tenKB(10 * 1024, u'k');
  struct Case {
    const char* what;
    QString value;
    bool enabled;
    QString saved;
  } cases[] = {
      {"a key", QStringLiteral("sk-ant-123"), true, QStringLiteral("sk-ant-123")},
      {"a trailing line break", QStringLiteral("sk-ant-123\n"), true, QStringLiteral("sk-ant-123")},
      {"blanks and a CRLF around it", QStringLiteral("  sk-1\r\n"), true, QStringLiteral("sk-1")},
      {"10 KB", tenKB + u'\n', true, tenKB},
      {"empty", QString(), false, {}},
      {"blanks only", QStringLiteral("   \n"), false, {}},
      {"a blank inside", QStringLiteral("sk ant"), false, {}},
      {"a tab inside", QStringLiteral("sk\tant"), false, {}},
      {"a carriage return inside", QStringLiteral("sk\rant"), false, {}},
      {"a line break inside", QStringLiteral("sk\nant"), false, {}},
      {"a no-break space inside", QStringLiteral("sk\u00a0ant"), false, {}},
      {"a NUL inside", QString(QStringLiteral("sk")) + QChar(0) + QStringLiteral("ant"), false, {}},
      {"an escape inside", QStringLiteral("sk\x1b[0mant"), false, {}},
      {"a DEL inside", QStringLiteral("sk\x7f"), false, {}},
      {"a C1 control at the end", QStringLiteral("sk\u0090"), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList saves;
    int dismissed = 0;
    SecretSheet sheet(QStringLiteral("API key for Claude Code"), [&](QString v) { saves << v; }, [&] { ++dismissed; });
    EXPECT_EQ(sheet.canSave(c.value), c.enabled);
    sheet.save(c.value);
    if (c.enabled) {
      EXPECT_EQ(saves, QStringList{c.saved});
      EXPECT_EQ(dismissed, 1);
    } else {
      EXPECT_TRUE(saves.isEmpty()) << "a disabled Save does nothing";
      EXPECT_EQ(dismissed, 0);
    }
  }
  QStringList saves;
  int dismissed = 0;
  SecretSheet sheet(QStringLiteral("t"), [&](QString v) { saves << v; }, [&] { ++dismissed; });
  sheet.cancel();
  EXPECT_TRUE(saves.isEmpty()) << "Cancel saves nothing";
  EXPECT_EQ(dismissed, 1);
}

TEST(SecretSheetOnThePage, TitledByTheKeyEntryAndStoredThroughTheLink) {
  fakecore::reset();
  fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kConnected); };
  fakecore::script().exec = [](const fakecore::ExecCall&) { return Reply(execReply(R"({"ok":true,"names":[]})")); };
  launchtest::StoreOnDisk fx;
  UserSettings settings(QString::fromStdString(fx.dir.file("app.conf")));
  ScenePhase phase;
  Host host;
  auto link = windowtest::boxLink(host, *fx.store, fx.clock, settings);
  link->setConnectStep([](HostLink& l) -> QCoro::Task<HostLink::Connection> {
    HostLink::Connection c = co_await SSHConnection::connect(ConnectConfig{});
    l.adoptConnection(c);
    l.setState(HostLink::State::connected());
    co_return c;
  });
  link->helperInstall().setReady(true);
  auto page = windowtest::hostPage(link, HostDetailView::Selection{}, *fx.store, settings, phase, fx.clock);
  const ProviderPack claude = ProviderPack::all().front();
  page->setKeyEntry(HostDetailView::KeyEntry{claude, claude.apiKeyName, QStringLiteral("API key")});
  SecretSheet* sheet = page->secretSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->title(), QStringLiteral("API key for ") + claude.name);
  sheet->save(QStringLiteral("sk-secret\n"));
  EXPECT_FALSE(page->keyEntry()) << "the sheet closes itself";
  ASSERT_TRUE(spinUntil([&] {
    for (const auto& c : fakecore::execCalls())
      if (c.command.find("env set") != std::string::npos) return true;
    return false;
  }));
  for (const auto& c : fakecore::execCalls()) {
    if (c.command.find("env set") == std::string::npos) continue;
    EXPECT_EQ(c.stdinData, claude.apiKeyName.toStdString() + "=sk-secret\n");
    EXPECT_EQ(c.command.find("sk-secret"), std::string::npos) << "never in the command line";
  }
  ASSERT_TRUE(spinUntil([&] { return !link->scanning() && fakecore::execCalls().size() >= 2; }));
  page.reset();
  spinUntil([&] { return !link->scanning(); });
  coreQueue()->waitForDone();
}

// ---- the last-chat memory

TEST(LastChatMemory, AChatOpenedOnAServerIsOfferedAgainAfterARestart) {
  launchtest::StoreOnDisk fx;
  const QString settingsFile = QString::fromStdString(fx.dir.file("app.conf"));
  ScenePhase phase;
  Host host;
  const QList<ChatInfo> chats{chat("newest"), chat("opened"), chat("older")};
  {
    UserSettings settings(settingsFile);
    auto link = windowtest::boxLink(host, *fx.store, fx.clock, settings);
    offline(*link);
    link->setChats(chats);
    std::optional<SessionTarget> selected;
    std::unique_ptr<HostDetailView> page;
    HostDetailView::Selection s{[&] { return selected; },
                                [&](std::optional<SessionTarget> t) {
                                  selected = t;
                                  page->selectionChanged(t);
                                }};
    page = windowtest::hostPage(link, std::move(s), *fx.store, settings, phase, fx.clock);
    page->appeared();
    EXPECT_EQ(page->continueChat()->id, QStringLiteral("newest"));
    page->chatsPage().choose(QStringLiteral("opened"));
    // a terminal or a new chat afterwards leaves the memory as it is
    page->select(HostDetailView::serverShell(host.id));
    page->select(HostTargets::newChat(host.id, QStringLiteral("/srv/app")));
    EXPECT_EQ(page->lastChatID(), QStringLiteral("opened"));
    page.reset();
    spinUntil([&] { return !link->scanning(); });
  }
  // the app again: new settings over the same file, a new page
  UserSettings settings(settingsFile);
  auto link = windowtest::boxLink(host, *fx.store, fx.clock, settings);
  offline(*link);
  link->setChats(chats);
  auto page = windowtest::hostPage(link, HostDetailView::Selection{}, *fx.store, settings, phase, fx.clock);
  page->appeared();
  EXPECT_EQ(page->lastChatID(), QStringLiteral("opened"));
  ASSERT_TRUE(page->continueChat());
  EXPECT_EQ(page->continueChat()->id, QStringLiteral("opened"));
  page.reset();
  spinUntil([&] { return !link->scanning(); });
}

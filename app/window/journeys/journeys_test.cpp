// The journeys a new user takes through the whole window, each one test, each in a process
// of its own (a fresh HOME, a private bus and keyring): the window as the program builds
// it, driven only by clicks on what it shows, typed text and keys.
#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QRegularExpression>
#include <QString>

#include <signal.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>

#include "JourneyApp.h"
#include "JourneyServer.h"
#include "PamSupport.h"
#include "process.h"
#include "tcp_tools.h"
#include "window/RootController.h"

using namespace journey;

namespace {

// The login password that pam_wrapper's service takes for the current user.
const QString kLoginPassword = QStringLiteral("secret");

class Journeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qgetenv("LD_PRELOAD").isEmpty()) << "run through CTest, which preloads pam_wrapper";
    ASSERT_TRUE(pamtest::PamFixture::shared().valid());
    pamtest::PamFixture::shared().setPasswordStatus(QStringLiteral("P"));
  }
  void TearDown() override { app.stop(); }

  // The window of a first start: locked, unlocked with the login password typed into the
  // prompt, the first-run view then filling the window.
  void startAndUnlock() {
    ASSERT_TRUE(app.start()) << "the window could not be built";
    QQuickItem* field = app.waitNamed(QStringLiteral("passwordField"));
    ASSERT_NE(field, nullptr) << "no password prompt";
    ASSERT_TRUE(app.typeInto(field, kLoginPassword));
    app.key(Qt::Key_Return);
    ASSERT_NE(app.waitNamed(QStringLiteral("welcomeFull")), nullptr) << "no first-run view";
  }

  // The text of each row of the terminal on screen (the view's own grid).
  QStringList terminalRows() const {
    QQuickItem* container = app.named(QStringLiteral("terminal"));
    if (!container) return {};
    QQuickItem* view = nullptr;
    const std::function<void(QQuickItem*)> findView = [&](QQuickItem* i) {
      if (view) return;
      if (i->metaObject()->indexOfMethod("rowText(int)") >= 0) view = i;
      for (QQuickItem* c : i->childItems()) findView(c);
    };
    findView(container);
    if (!view) return {};
    QStringList rows;
    for (int r = 0; r < view->property("rows").toInt(); ++r) {
      QString text;
      QMetaObject::invokeMethod(view, "rowText", Q_RETURN_ARG(QString, text), Q_ARG(int, r));
      rows << text;
    }
    return rows;
  }

  // The first-run view's server form filled in as typed, then "Connect".
  void connectFromWelcome(int port, const std::string& user) {
    ASSERT_TRUE(app.retypeInto(app.waitNamed(QStringLiteral("addressField")), QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(app.retypeInto(app.waitNamed(QStringLiteral("userField")), QString::fromStdString(user)));
    ASSERT_TRUE(app.retypeInto(app.waitNamed(QStringLiteral("portField")), QString::number(port)));
    ASSERT_TRUE(app.clickText(QStringLiteral("Connect")));
  }

  // The first connection's panel: the key shown, then "Trust and connect".
  void trustShownKey(const std::string& fingerprint) {
    QQuickItem* button = nullptr;
    ASSERT_TRUE(waitFor([&] {
      button = app.named(QStringLiteral("panelButton"));
      return button && button->property("text").toString() == QStringLiteral("Trust and connect");
    })) << "no trust panel";
    QQuickItem* key = app.named(QStringLiteral("hostKey"));
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->property("text").toString().contains(QString::fromStdString(fingerprint)))
        << key->property("text").toString().toStdString() << " vs " << fingerprint;
    ASSERT_TRUE(app.click(button));
  }

  // The refusal card's password row: the password typed, then "Sign in once".
  void signInWithPassword(const std::string& password) {
    QQuickItem* signIn = app.waitNamed(QStringLiteral("signInOnce"), 60s);
    ASSERT_NE(app.named(QStringLiteral("signInCard")), nullptr) << "no sign-in card";
    ASSERT_TRUE(app.typeInto(app.waitNamed(QStringLiteral("passwordField")), QString::fromStdString(password)));
    ASSERT_TRUE(waitFor([&] { return signIn = app.waitNamed(QStringLiteral("signInOnce"), 1s); }));
    ASSERT_TRUE(app.click(signIn));
  }

  // The connected server's home page: its tiles, "Projects" among them enabled.
  void waitConnectedHome() {
    QString state;
    ASSERT_TRUE(waitFor(
        [&] {
          QQuickItem* label = app.named(QStringLiteral("linkState"));
          state = label ? label->property("text").toString() : QString();
          return state == QStringLiteral("Connected") && app.named(QStringLiteral("homeTiles"));
        },
        120s))
        << "never connected: " << state.toStdString();
  }

  // A later start of the app over the same HOME: locked, unlocked with the login password.
  void restartAndUnlock() {
    app.stop();
    ASSERT_TRUE(app.start()) << "the window could not be built again";
    QQuickItem* field = app.waitNamed(QStringLiteral("passwordField"));
    ASSERT_NE(field, nullptr) << "no password prompt";
    ASSERT_TRUE(app.typeInto(field, kLoginPassword));
    app.key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !app.named(QStringLiteral("passwordField")); })) << "still locked";
  }

  // Replaces the text of a form row's field (the row's `field`) as typed: select all, type.
  void retype(const QString& rowName, const QString& text) {
    QQuickItem* row = app.waitNamed(rowName);
    ASSERT_NE(row, nullptr) << rowName.toStdString();
    auto* input = qvariant_cast<QQuickItem*>(row->property("field"));
    ASSERT_NE(input, nullptr) << rowName.toStdString();
    ASSERT_TRUE(app.retypeInto(input, text));
    EXPECT_EQ(input->property("text").toString(), text);
  }

  // The server's page's "Server settings" menu, "Edit server".
  void openServerEditor() {
    ASSERT_TRUE(app.clickNamed(QStringLiteral("serverMenuButton")));
    ASSERT_TRUE(app.clickText(QStringLiteral("Edit server")));
    ASSERT_NE(app.waitNamed(QStringLiteral("saveButton")), nullptr) << "no editor";
  }

  // The connection panel's text once it starts with `start`.
  QString panelTextStartingWith(const QString& start, std::chrono::milliseconds limit = 120s) {
    QString seen;
    waitFor(
        [&] {
          QQuickItem* text = app.named(QStringLiteral("panelText"));
          seen = text ? text->property("text").toString() : QString();
          return seen.startsWith(start);
        },
        limit);
    return seen;
  }

  // From the first start to the server's home page: unlocked, the server added from the
  // first-run view at `port`, its key trusted, signed in once with the password.
  void toConnectedServer(JourneyServer& server, int port) {
    startAndUnlock();
    connectFromWelcome(port, server.user());
    trustShownKey(server.fingerprint());
    signInWithPassword(JourneyServer::password());
    waitConnectedHome();
  }

  // "Projects", the repo's row, its "New chat": the empty chat's composer.
  void newChatInRepo() {
    ASSERT_TRUE(app.clickNamed(QStringLiteral("tile_Projects")));
    ASSERT_TRUE(app.clickNamed(QStringLiteral("projectRow-repo")));
    ASSERT_TRUE(app.clickNamed(QStringLiteral("tile_New chat")));
    ASSERT_NE(app.waitNamed(QStringLiteral("composerField"), 120s), nullptr);
  }

  void sendMessage(const QString& text) {
    ASSERT_TRUE(app.typeInto(app.named(QStringLiteral("composerField")), text));
    ASSERT_TRUE(app.clickNamed(QStringLiteral("sendButton")));
  }

  // Every text of the conversation's rows on screen, joined by spaces.
  QString conversationText() const {
    QQuickItem* list = app.named(QStringLiteral("chatList"));
    return list ? app.shownTexts(list).join(QLatin1Char(' ')) : QString();
  }

  // The server's own copy of the app's file's text.
  static std::string serverFile(const std::string& path) { return vltest::readFile(path); }
  QQuickItem* terminalItem() const { return app.named(QStringLiteral("terminal")); }
  bool terminalShows(const QString& line) const {
    for (const QString& r : terminalRows())
      if (r.trimmed() == line) return true;
    return false;
  }

  AppWindow app;
};

TEST_F(Journeys, J1_FirstRunUseThisComputerAndRunACommandInItsShell) {
  Journey j(1, app);
  if (!j.step(1, "the first start asks for the login password and then shows the first-run view",
              [&] { startAndUnlock(); }))
    return;
  if (!j.step(2, "\"Use this computer\" adds this computer and shows its page", [&] {
        QQuickItem* use = app.waitNamed(QStringLiteral("useThisComputer"));
        ASSERT_NE(use, nullptr);
        EXPECT_EQ(use->property("text").toString(), QStringLiteral("Use this computer"));
        ASSERT_TRUE(app.click(use));
        ASSERT_NE(app.waitNamed(QStringLiteral("homeTiles")), nullptr);
      }))
    return;
  if (!j.step(3, "the \"Terminal\" tile opens the computer's shell, connected", [&] {
        ASSERT_TRUE(app.clickNamed(QStringLiteral("tile_Terminal")));
        QQuickItem* title = app.waitNamed(QStringLiteral("sessionTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->property("text").toString(), QStringLiteral("Shell"));
        ASSERT_TRUE(waitFor([&] { return terminalItem() && terminalItem()->opacity() == 1.0; }))
            << "the shell never connected";
      }))
    return;
  if (!j.step(4, "a command typed into the shell shows its output", [&] {
        ASSERT_TRUE(app.click(terminalItem()));
        // the output differs from the typed line: it is the shell's, not the echo of keys
        app.type(QStringLiteral("echo $((6*7))-journey"));
        app.key(Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return terminalShows(QStringLiteral("42-journey")); }))
            << terminalRows().join(QLatin1Char('\n')).toStdString();
      }))
    return;
}

// The server log's lines about sign-in attempts, for a failure's report.
std::string signInLines(const std::string& log) {
  std::string out;
  size_t from = 0;
  while (from < log.size()) {
    size_t end = log.find('\n', from);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(from, end - from);
    for (const char* w : {"Accepted", "Failed", "userauth-request", "authorized_keys", "Disconnected", "error"})
      if (line.find(w) != std::string::npos) {
        out += line + "\n";
        break;
      }
    from = end + 1;
  }
  return out;
}

// A server of the user's own: added from the first-run view, its key trusted (the one
// `ssh-keygen -lf` names), a one-time password sign-in that lets this device in, vlhost
// installed by the app, then a chat in the server's repo whose reply edits a file there
// after the user allows it, and the edit undone.
TEST_F(Journeys, J2_AddAServerSignInWithAPasswordChatAllowAnEditAndUndoIt) {
  if (!vltest::SshdFixture::passwordReady()) GTEST_SKIP() << vltest::SshdFixture::passwordSkipReason();
  JourneyServer server;
  server.start();
  const std::string notes = server.repo() + "/notes.txt";
  vltest::writeFile(notes, "before\n", 0644);
  ASSERT_EQ(server.runAsUser({"git", "-C", server.repo(), "add", "notes.txt"}).status, 0);
  ASSERT_EQ(server
                .runAsUser({"git", "-C", server.repo(), "-c", "user.name=t", "-c", "user.email=t@example.com", "commit",
                            "-q", "-m", "first"})
                .status,
            0);
  server.own();

  Journey j(2, app);
  if (!j.step(1, "the first start unlocks to the first-run view", [&] { startAndUnlock(); })) return;
  if (!j.step(2, "the server form's \"Connect\" adds the server and asks to trust its key",
              [&] { connectFromWelcome(server.port(), server.user()); }))
    return;
  if (!j.step(3, "the key shown is the server's as ssh-keygen -lf prints it; \"Trust and connect\"",
              [&] { trustShownKey(server.fingerprint()); }))
    return;
  if (!j.step(4, "the server refuses this device; the password signs in once",
              [&] { signInWithPassword(JourneyServer::password()); }))
    return;
  if (!j.step(5, "connected: the app installed vlhost on the server", [&] {
        waitConnectedHome();
        if (::testing::Test::HasFailure()) std::cerr << signInLines(server.sshd().log());
        EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(server.home() + "/.local/bin/vlhost"); }, 120s));
      }))
    return;
  if (!j.step(6, "the \"Projects\" tile lists the repo; its row opens the project", [&] {
        ASSERT_TRUE(app.clickNamed(QStringLiteral("tile_Projects")));
        ASSERT_TRUE(app.clickNamed(QStringLiteral("projectRow-repo")));
        ASSERT_NE(app.waitNamed(QStringLiteral("projectTiles")), nullptr);
      }))
    return;
  server.script(
      {R"({"init":true})", R"({"until":"user"})", R"js({"ask_write":"(notes\\.txt)","text":"after\n"})js",
       R"({"out":{"type":"assistant","message":{"content":[{"type":"text","text":"notes.txt now says after."}]}}})",
       R"({"out":{"type":"result","is_error":false,"result":"notes.txt now says after."}})", R"({"hold":true})"});
  if (!j.step(7, "the project's \"New chat\" opens an empty chat", [&] {
        ASSERT_TRUE(app.clickNamed(QStringLiteral("tile_New chat")));
        ASSERT_NE(app.waitNamed(QStringLiteral("composerField"), 120s), nullptr);
      }))
    return;
  if (!j.step(8, "a message typed and sent asks to write the file", [&] {
        ASSERT_TRUE(
            app.typeInto(app.named(QStringLiteral("composerField")), QStringLiteral("Please change notes.txt")));
        ASSERT_TRUE(app.clickNamed(QStringLiteral("sendButton")));
        ASSERT_NE(app.waitNamed(QStringLiteral("allowButton"), 120s), nullptr) << "no permission asked";
        EXPECT_EQ(serverFile(notes), "before\n");
      }))
    return;
  if (!j.step(9, "\"Allow\": the tool step and the reply show, the file on the server is edited", [&] {
        ASSERT_TRUE(app.clickNamed(QStringLiteral("allowButton")));
        ASSERT_NE(app.waitText(QStringLiteral("notes.txt now says after.")), nullptr);
        QQuickItem* tool = app.waitNamed(QStringLiteral("toolName"));
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(tool->property("text").toString(), QStringLiteral("Write"));
        EXPECT_EQ(serverFile(notes), "after\n");
      }))
    return;
  if (!j.step(10, "\"Undo changes\", confirmed: the file on the server is as before", [&] {
        ASSERT_TRUE(app.clickNamed(QStringLiteral("undoButton")));
        ASSERT_TRUE(app.clickNamed(QStringLiteral("undoConfirm")));
        ASSERT_TRUE(waitFor([&] { return serverFile(notes) == "before\n"; })) << serverFile(notes);
      }))
    return;
}

// What goes wrong on the way in, each with its own sentence: a port where nothing listens,
// a port that takes the connection and never speaks, a wrong password, and a server
// without the coding agent. The user mends each by editing the server.
TEST_F(Journeys, J6_EachWayInThatFailsSaysItsOwnSentence) {
  if (!vltest::SshdFixture::passwordReady()) GTEST_SKIP() << vltest::SshdFixture::passwordSkipReason();
  JourneyServer server;
  server.start();
  server.removeAgent();
  const int refused = vltest::freePort();
  vltest::HeldPort held(refused);
  vltest::BlackHole silent;

  Journey j(6, app);
  if (!j.step(1, "the first start unlocks to the first-run view", [&] { startAndUnlock(); })) return;
  if (!j.step(2, "a port where nothing listens: \"Nothing is answering on port ...\"", [&] {
        connectFromWelcome(refused, server.user());
        const QString want = QStringLiteral("Nothing is answering on port %1 at 127.0.0.1.").arg(refused);
        EXPECT_TRUE(panelTextStartingWith(want).startsWith(want)) << panelTextStartingWith(want).toStdString();
      }))
    return;
  if (!j.step(3, "a port that never speaks: \"... never answered as an SSH server.\"", [&] {
        openServerEditor();
        retype(QStringLiteral("portField"), QString::number(silent.port()));
        ASSERT_TRUE(app.clickNamed(QStringLiteral("saveButton")));
        const QString want = QStringLiteral(
                                 "Something at 127.0.0.1 accepted the connection on port %1, but it never "
                                 "answered as an SSH server.")
                                 .arg(silent.port());
        QString shown = panelTextStartingWith(want, 5s);
        // the edit alone need not connect again: "Try again" does
        if (!shown.startsWith(want)) {
          ASSERT_TRUE(app.clickText(QStringLiteral("Try again")));
          shown = panelTextStartingWith(want);
        }
        EXPECT_TRUE(shown.startsWith(want)) << shown.toStdString();
      }))
    return;
  if (!j.step(4, "the right port, a wrong password: \"The server did not accept that password.\"", [&] {
        openServerEditor();
        retype(QStringLiteral("portField"), QString::number(server.port()));
        ASSERT_TRUE(app.clickNamed(QStringLiteral("saveButton")));
        if (!waitFor([&] { return app.withText(QStringLiteral("Trust and connect")) != nullptr; }, 5s)) {
          ASSERT_TRUE(app.clickText(QStringLiteral("Try again")));
        }
        trustShownKey(server.fingerprint());
        signInWithPassword("not-" + JourneyServer::password());
        QQuickItem* note = nullptr;
        ASSERT_TRUE(waitFor([&] {
          note = app.named(QStringLiteral("cardNote"));
          return note &&
                 note->property("text").toString() == QStringLiteral("The server did not accept that password.");
        })) << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
      }))
    return;
  if (!j.step(5, "the right password lets this device in", [&] {
        signInWithPassword(JourneyServer::password());
        waitConnectedHome();
      }))
    return;
  if (!j.step(6, "a chat on a server without the coding agent says what is missing", [&] {
        ASSERT_TRUE(app.clickNamed(QStringLiteral("tile_Projects")));
        ASSERT_TRUE(app.clickNamed(QStringLiteral("projectRow-repo")));
        ASSERT_TRUE(app.clickNamed(QStringLiteral("tile_New chat")));
        QQuickItem* problem = app.waitNamed(QStringLiteral("agentProblemText"), 120s);
        ASSERT_NE(problem, nullptr) << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(problem->property("text").toString().contains(QStringLiteral("Claude")))
            << problem->property("text").toString().toStdString();
      }))
    return;
}

// A server rebuilt with a new host key: the app stops before it signs in (the server's log
// shows no authentication attempt), shows the trusted and the presented fingerprints, and
// after "Forget host identity" asks to trust the new key, which then connects.
TEST_F(Journeys, J5_AChangedHostKeyIsRefusedBeforeSignInThenForgottenAndTrusted) {
  if (!vltest::SshdFixture::passwordReady()) GTEST_SKIP() << vltest::SshdFixture::passwordSkipReason();
  JourneyServer server;
  server.start();
  const std::string before = server.fingerprint();

  Journey j(5, app);
  if (!j.step(1, "the server added, trusted and signed in to once", [&] {
        startAndUnlock();
        connectFromWelcome(server.port(), server.user());
        trustShownKey(before);
        signInWithPassword(JourneyServer::password());
        waitConnectedHome();
      }))
    return;
  std::string after;
  if (!j.step(2, "the app quits; the server is rebuilt with a new host key; the app starts again", [&] {
        app.stop();
        server.restart(true);
        after = server.fingerprint();
        ASSERT_NE(after, before);
        restartAndUnlock();
      }))
    return;
  if (!j.step(3, "\"Host identity changed\" with the trusted and the presented fingerprints", [&] {
        ASSERT_NE(app.waitText(QStringLiteral("Host identity changed"), 120s), nullptr);
        QQuickItem* key = app.named(QStringLiteral("hostKey"));
        ASSERT_NE(key, nullptr);
        const QString shown = key->property("text").toString();
        EXPECT_EQ(shown, QStringLiteral("Trusted key:\n%1\nKey presented now:\n%2")
                             .arg(QString::fromStdString(before), QString::fromStdString(after)));
      }))
    return;
  if (!j.step(4, "nothing was sent to sign in: the server's log has no authentication attempt", [&] {
        const std::string log = server.sshd().log();
        EXPECT_EQ(log.find("userauth-request"), std::string::npos) << log;
        EXPECT_EQ(log.find("Accepted "), std::string::npos) << log;
        EXPECT_EQ(log.find("Failed "), std::string::npos) << log;
      }))
    return;
  if (!j.step(5, "\"Forget host identity\" in the server's settings; the new key is asked to be trusted", [&] {
        openServerEditor();
        ASSERT_TRUE(app.clickText(QStringLiteral("Forget host identity")));
        ASSERT_TRUE(app.clickNamed(QStringLiteral("saveButton")));
        if (!waitFor([&] { return app.withText(QStringLiteral("Trust and connect")) != nullptr; }, 10s)) {
          ASSERT_TRUE(app.clickText(QStringLiteral("Try again")));
        }
        trustShownKey(after);
      }))
    return;
  if (!j.step(6, "trusted again: connected with this device's key, no password asked", [&] { waitConnectedHome(); }))
    return;
}

// The processes on this machine whose command line holds every one of `words`.
int processesWith(const std::vector<std::string>& words) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = vltest::readFile(e.path().string() + "/cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    bool all = !cmdline.empty();
    for (const std::string& w : words) all = all && cmdline.find(w) != std::string::npos;
    n += all;
  }
  return n;
}

// How often the word `word` stands alone in `text`.
int countWord(const QString& text, const QString& word) {
  int n = 0;
  for (const QString& w : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) n += w == word;
  return n;
}

// A reply that streams while the connection drops three times: the chat attaches again
// each time and shows every word of the reply once; no attach process is left on the
// server but the one the chat holds.
TEST_F(Journeys, J3_AReplyThroughThreeDroppedConnectionsShowsEveryEventOnce) {
  if (!vltest::SshdFixture::passwordReady()) GTEST_SKIP() << vltest::SshdFixture::passwordSkipReason();
  JourneyServer server;
  server.start();
  vltest::TcpProxy proxy(server.port());
  constexpr int kWords = 24;
  server.script({R"({"init":true})", R"({"until":"user"})", R"({"stream":24,"word":"w","pace":0.4,"numbered":true})",
                 R"({"hold":true})"});

  Journey j(3, app);
  if (!j.step(1, "the server added through a connection that can be dropped, signed in",
              [&] { toConnectedServer(server, proxy.port()); }))
    return;
  if (!j.step(2, "a new chat's message starts a streamed reply", [&] {
        newChatInRepo();
        sendMessage(QStringLiteral("Count for me"));
        ASSERT_TRUE(waitFor([&] { return countWord(conversationText(), QStringLiteral("w2")) > 0; }, 120s))
            << conversationText().toStdString();
      }))
    return;
  for (int drop = 1; drop <= 3; ++drop) {
    const QString mark = QStringLiteral("w%1").arg(drop * 6);
    if (!j.step(2 + drop, "the connection dropped mid-reply (" + std::to_string(drop) + " of 3); the reply goes on",
                [&] {
                  ASSERT_TRUE(waitFor([&] { return countWord(conversationText(), mark) > 0; }, 120s))
                      << conversationText().toStdString();
                  proxy.dropAll();
                  const QString next = QStringLiteral("w%1").arg(drop * 6 + 2);
                  ASSERT_TRUE(waitFor([&] { return countWord(conversationText(), next) > 0; }, 120s))
                      << conversationText().toStdString();
                }))
      return;
  }
  if (!j.step(6, "the whole reply: every word shown once, in order", [&] {
        const QString last = QStringLiteral("w%1").arg(kWords);
        ASSERT_TRUE(waitFor([&] { return countWord(conversationText(), last) > 0; }, 120s))
            << conversationText().toStdString();
        const QString text = conversationText();
        for (int i = 1; i <= kWords; ++i)
          EXPECT_EQ(countWord(text, QStringLiteral("w%1").arg(i)), 1) << "w" << i << " in " << text.toStdString();
      }))
    return;
  if (!j.step(7, "no attach process left on the server but the chat's own", [&] {
        EXPECT_TRUE(waitFor(
            [&] {
              return processesWith({"vlhost", "agent", "attach"}) <= 1;
            },
            30s))
            << processesWith({"vlhost", "agent", "attach"});
      }))
    return;
}

// The pid of the fake agent's last start on the server, from its record; -1 without one.
pid_t lastAgentPid(JourneyServer& server) {
  const std::vector<std::string> runs = server.agent().runs();
  if (runs.empty()) return -1;
  const std::string& last = runs.back();
  const size_t at = last.find("\"pid\":");
  return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(last.substr(at + 6)));
}

// Quitting while a reply streams ends the app with status 0 and leaves the agent at work on
// the server; the next start brings the chat back, with the reply's later words.
TEST_F(Journeys, J7_QuitDuringARunningTurnAndFindTheChatAfterTheNextStart) {
  if (!vltest::SshdFixture::passwordReady()) GTEST_SKIP() << vltest::SshdFixture::passwordSkipReason();
  JourneyServer server;
  server.start();
  server.script({R"({"init":true})", R"({"until":"user"})", R"({"stream":30,"word":"q","pace":0.5,"numbered":true})",
                 R"({"hold":true})"});

  Journey j(7, app);
  if (!j.step(1, "the server added and signed in to", [&] { toConnectedServer(server, server.port()); })) return;
  if (!j.step(2, "a new chat's message starts a long reply", [&] {
        newChatInRepo();
        sendMessage(QStringLiteral("Count slowly"));
        ASSERT_TRUE(waitFor([&] { return countWord(conversationText(), QStringLiteral("q3")) > 0; }, 120s))
            << conversationText().toStdString();
      }))
    return;
  pid_t agent = -1;
  if (!j.step(3, "the window closed mid-reply: the app ends with status 0", [&] {
        // The coding agent keeps its conversation in a transcript of its own, which the
        // server's chat list reads; the fake agent writes none, so its lines are put there
        // as the real one writes them: the session its init line named, opened by the
        // user's message.
        std::string key;
        for (char c : server.repo()) key += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
        std::filesystem::create_directories(server.home() + "/.claude/projects/" + key);
        vltest::writeFile(
            server.home() + "/.claude/projects/" + key + "/fake-session-0001.jsonl",
            R"({"type":"user","cwd":")" + server.repo() +
                R"(","message":{"role":"user","content":"Count slowly"},"timestamp":"2026-12-17T10:00:00Z"})"
                "\n");
        server.own();
        agent = lastAgentPid(server);
        ASSERT_GT(agent, 0);
        EXPECT_EQ(app.closeAndRunToEnd(), 0);
        app.stop();
      }))
    return;
  if (!j.step(4, "the agent still runs on the server",
              [&] { EXPECT_EQ(::kill(agent, 0), 0) << "agent " << agent << " is gone"; }))
    return;
  if (!j.step(5, "the next start shows the running chat under the server; it opens with the reply", [&] {
        restartAndUnlock();
        QQuickItem* row = nullptr;
        // the server list beside the page, shown by its toggle when it is hidden
        if (!waitFor([&] { return app.named(QStringLiteral("hostList")) != nullptr; }, 10s)) {
          ASSERT_TRUE(app.clickNamed(QStringLiteral("sidebarToggle")));
        }
        ASSERT_TRUE(waitFor([&] { return (row = app.namedStartingWith(QStringLiteral("agentRow"))) != nullptr; }, 120s))
            << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_NE(app.withText(QStringLiteral("Count slowly"), row), nullptr);
        ASSERT_TRUE(app.click(row));
        ASSERT_TRUE(waitFor([&] { return countWord(conversationText(), QStringLiteral("q30")) > 0; }, 120s))
            << conversationText().toStdString();
        // the list shows its end: the rows on screen run up to the last word, each once
        // (the ones above are scrolled off and not made)
        const QString text = conversationText();
        for (int i = 1; i <= 30; ++i)
          EXPECT_LE(countWord(text, QStringLiteral("q%1").arg(i)), 1) << "q" << i << " in " << text.toStdString();
        EXPECT_EQ(countWord(text, QStringLiteral("q29")), 1) << text.toStdString();
      }))
    return;
}

// Files and git on the server from a project's chat: the project's files browsed and one
// viewed, downloaded under another name into a folder made while the save panel is open,
// and a local file uploaded over it once "Replace" is confirmed; then the project's changes,
// a renamed file and one with a non-ASCII name among them, listed and diffed, back to the
// list and saved as a commit, which the server's git log shows; without a remote the sheet
// offers no push and says why.
TEST_F(Journeys, J4_FilesDownloadedAndUploadedChangesDiffedAndCommitted) {
  if (!vltest::SshdFixture::passwordReady()) GTEST_SKIP() << vltest::SshdFixture::passwordSkipReason();
  JourneyServer server;
  server.start();
  const std::string repo = server.repo();
  vltest::writeFile(repo + "/notes.txt", "before\n", 0644);
  vltest::writeFile(repo + "/old-name.txt", "moved along\n", 0644);
  vltest::writeFile(repo + "/na\xc3\xafve.txt", "avant\n", 0644);
  const auto git = [&](std::vector<std::string> args) {
    std::vector<std::string> argv{"git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.com"};
    argv.insert(argv.end(), args.begin(), args.end());
    return server.runAsUser(argv);
  };
  // the server's user has told git who they are, as anyone who commits there has
  vltest::writeFile(server.home() + "/.gitconfig", "[user]\n\tname = Journey User\n\temail = journey@example.com\n",
                    0644);
  server.own();
  ASSERT_EQ(git({"add", "-A"}).status, 0);
  ASSERT_EQ(git({"commit", "-q", "-m", "first"}).status, 0);
  ASSERT_EQ(git({"mv", "old-name.txt", "new-name.txt"}).status, 0);
  vltest::writeFile(repo + "/na\xc3\xafve.txt", "apr\xc3\xa8s\n", 0644);
  server.own();

  Journey j(4, app);
  if (!j.step(1, "the server added and signed in to; a chat in its repo", [&] {
        toConnectedServer(server, server.port());
        newChatInRepo();
      }))
    return;
  if (!j.step(2, "\"More\", \"Files\": the project's files are listed", [&] {
        ASSERT_TRUE(app.clickNamed(QStringLiteral("moreButton")));
        ASSERT_TRUE(app.clickText(QStringLiteral("Files")));
        ASSERT_NE(app.waitText(QStringLiteral("notes.txt")), nullptr)
            << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
      }))
    return;
  if (!j.step(3, "a file's row shows its text", [&] {
        ASSERT_TRUE(app.clickText(QStringLiteral("notes.txt")));
        QQuickItem* text = app.waitNamed(QStringLiteral("fileText"));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(waitFor([&] { return text->property("text").toString().contains(QStringLiteral("before")); }))
            << text->property("text").toString().toStdString();
      }))
    return;
  // This computer's side: the home folder the panels open in, and a file of the user's
  // own there to upload over the server's notes.txt.
  const QString home = QDir::homePath();
  const std::string upload = home.toStdString() + "/notes.txt";
  vltest::writeFile(upload, "written on this computer\n", 0644);
  const QString made = home + QStringLiteral("/Saved notes");
  if (!j.step(4, "\"Download\": the save panel names the folder it lists; a folder made there opens from its row", [&] {
        QQuickItem* action = app.waitNamed(QStringLiteral("pageAction"));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->property("text").toString(), QStringLiteral("Download"));
        ASSERT_TRUE(app.click(action));
        QQuickItem* path = app.waitNamed(QStringLiteral("panelPath"));
        ASSERT_NE(path, nullptr) << "no save panel";
        EXPECT_EQ(path->property("text").toString(), home);
        // made beside the app, as a file manager makes it, while the panel is open
        ASSERT_TRUE(QDir().mkpath(made));
        QQuickItem* row = nullptr;
        ASSERT_TRUE(waitFor([&] {
          return (row = app.withText(QStringLiteral("Saved notes"), app.named(QStringLiteral("panelEntries")))) !=
                 nullptr;
        })) << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
        ASSERT_TRUE(app.click(row));
        ASSERT_TRUE(waitFor([&] { return path->property("text").toString() == made; }, 10s))
            << path->property("text").toString().toStdString();
        EXPECT_NE(app.waitNamed(QStringLiteral("panelEmpty"), 10s), nullptr);
      }))
    return;
  if (!j.step(5, "another name typed, \"Save\": the new folder holds the file's bytes under that name", [&] {
        QQuickItem* name = app.waitNamed(QStringLiteral("panelName"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->property("text").toString(), QStringLiteral("notes.txt"));
        ASSERT_TRUE(app.retypeInto(name, QStringLiteral("kept-notes.txt")));
        QQuickItem* save = app.waitNamed(QStringLiteral("panelAccept"));
        ASSERT_NE(save, nullptr);
        EXPECT_EQ(save->property("text").toString(), QStringLiteral("Save"));
        ASSERT_TRUE(app.click(save));
        const std::string saved = (made + QStringLiteral("/kept-notes.txt")).toStdString();
        ASSERT_TRUE(waitFor([&] { return vltest::readFile(saved) == "before\n"; }))
            << "\"" << vltest::readFile(saved) << "\"; " << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_FALSE(std::filesystem::exists(home.toStdString() + "/kept-notes.txt"));
      }))
    return;
  if (!j.step(
          6,
          "\"Back\", \"Upload\": a local file of the same name picked, \"Replace\" confirmed; the server's file holds its bytes",
          [&] {
            ASSERT_TRUE(app.clickNamed(QStringLiteral("filesBack")));
            QQuickItem* action = nullptr;
            ASSERT_TRUE(waitFor([&] {
              action = app.named(QStringLiteral("pageAction"));
              return action && action->property("text").toString() == QStringLiteral("Upload");
            }));
            ASSERT_TRUE(app.click(action));
            QQuickItem* row = nullptr;
            ASSERT_TRUE(waitFor([&] {
              return (row = app.withText(QStringLiteral("notes.txt"), app.named(QStringLiteral("panelEntries")))) !=
                     nullptr;
            })) << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
            EXPECT_EQ(app.named(QStringLiteral("panelPath"))->property("text").toString(), home);
            ASSERT_TRUE(app.click(row));
            QQuickItem* open = app.waitNamed(QStringLiteral("panelAccept"));
            ASSERT_NE(open, nullptr);
            EXPECT_EQ(open->property("text").toString(), QStringLiteral("Open"));
            ASSERT_TRUE(app.click(open));
            QQuickItem* question = app.waitNamed(QStringLiteral("confirmTitle"));
            ASSERT_NE(question, nullptr) << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
            EXPECT_EQ(question->property("text").toString(),
                      QStringLiteral("notes.txt is already in this folder on the server. Replace it?"));
            // nothing is sent before the user says so
            EXPECT_EQ(serverFile(repo + "/notes.txt"), "before\n");
            ASSERT_TRUE(app.clickNamed(QStringLiteral("confirmDestructive")));
            ASSERT_TRUE(waitFor([&] { return serverFile(repo + "/notes.txt") == "written on this computer\n"; }))
                << serverFile(repo + "/notes.txt");
          }))
    return;
  if (!j.step(7, "\"Done\"; \"More\", \"Changes\": the renamed, the non-ASCII and the uploaded file are listed", [&] {
        ASSERT_TRUE(app.clickNamed(QStringLiteral("sheetDone")));
        ASSERT_TRUE(app.clickNamed(QStringLiteral("moreButton")));
        ASSERT_TRUE(app.clickText(QStringLiteral("Changes")));
        ASSERT_TRUE(waitFor([&] { return app.containingText(QStringLiteral("new-name.txt")) != nullptr; }))
            << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
        ASSERT_NE(app.waitText(QStringLiteral("na\u00efve.txt")), nullptr)
            << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
        ASSERT_NE(app.waitText(QStringLiteral("notes.txt")), nullptr)
            << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
      }))
    return;
  if (!j.step(8, "the non-ASCII file's diff shows its lines", [&] {
        ASSERT_TRUE(app.clickText(QStringLiteral("na\u00efve.txt")));
        ASSERT_TRUE(waitFor([&] { return app.containingText(QStringLiteral("apr\u00e8s")) != nullptr; }))
            << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_NE(app.containingText(QStringLiteral("avant")), nullptr);
      }))
    return;
  if (!j.step(9, "the diff page's back button brings the list back with the commit bar", [&] {
        ASSERT_TRUE(app.clickNamed(QStringLiteral("diffBack")));
        ASSERT_NE(app.waitNamed(QStringLiteral("commitMessage"), 10s), nullptr)
            << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(waitFor([&] { return app.named(QStringLiteral("diffLines")) == nullptr; }, 5s))
            << "the diff page stayed";
      }))
    return;
  const QString message = QStringLiteral("Rename the notes, say it in French");
  if (!j.step(10, "a message typed, \"Commit\": saved, and no push offered without a remote, with the reason", [&] {
        ASSERT_TRUE(app.typeInto(app.named(QStringLiteral("commitMessage")), message));
        ASSERT_TRUE(app.clickNamed(QStringLiteral("commitButton"), 5s));
        QString result;
        ASSERT_TRUE(waitFor([&] {
          QQuickItem* label = app.named(QStringLiteral("changesResult"));
          result = label ? label->property("text").toString() : QString();
          return !result.isEmpty() && app.named(QStringLiteral("workingSpinner")) == nullptr;
        })) << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(result, QStringLiteral("Saved as a commit. This project has no remote to push it to."));
        ASSERT_NE(app.waitNamed(QStringLiteral("noChanges")), nullptr)
            << app.shownTexts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(app.named(QStringLiteral("pushButton")), nullptr);
        EXPECT_EQ(app.named(QStringLiteral("commitButton")), nullptr);
      }))
    return;
  if (!j.step(11, "on the server the commit holds the message, the rename, the non-ASCII and the uploaded file", [&] {
        const vltest::RunResult log = git({"log", "-1", "--format=%s", "--name-status", "-M"});
        ASSERT_EQ(log.status, 0) << log.out;
        EXPECT_EQ(log.out.substr(0, log.out.find('\n')), message.toStdString()) << log.out;
        EXPECT_NE(log.out.find("old-name.txt\tnew-name.txt"), std::string::npos) << log.out;
        EXPECT_NE(log.out.find("M\t\"na\\303\\257ve.txt\""), std::string::npos) << log.out;
        EXPECT_NE(log.out.find("M\tnotes.txt"), std::string::npos) << log.out;
        EXPECT_EQ(git({"rev-list", "--count", "HEAD"}).out, "2\n");
        EXPECT_EQ(git({"status", "--porcelain"}).out, "");
      }))
    return;
}

}  // namespace

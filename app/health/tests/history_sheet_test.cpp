// The history sheet: its command line, the parser and the search as tables, the load over
// the fake core (what it runs, what every kind of failure shows, a late answer after the
// view went), a pick, and end to end on This Computer: the history files of a temporary
// HOME, and a pick typed into a real terminal session at its shell prompt.
#include <QLocale>

#include <memory>

#include <gtest/gtest.h>

#include "HealthSheetWorld.h"
#include "HistoryFixtures.h"
#include "TerminalModelTesting.h"
#include "TestSupport.h"
#include "health/HistorySheet.h"
#include "sessions/SessionRegistry.h"
#include "sessions/TerminalSessionModel.h"

using namespace vl::app;
using bridgetest::spinUntil;

namespace {

// Checks how the history sheet turns shell history files into a searchable list of commands and
// hands one of them to a terminal. The first tests call the static parser and filter directly with
// tables of text. The load tests drive a whole sheet in the order a view would: construct it, call
// appeared(), wait until loading() is false, then search or pick, with the core's answers scripted
// beforehand. The last tests use a real shell in a temporary home instead, so the same command
// line reads real files and a pick reaches a real prompt.
std::string shownAll(const QStringList& list) { return ("[" + list.join(QStringLiteral("|")) + "]").toStdString(); }

const std::string kCommandLine = HistorySheet::kCommand;

TEST(HistoryCommand, IsOnePlainShellLineOfBothFiles) {
  // tail exits with an error when one of the two files is missing, so the closing true makes the
  // line succeed with whatever was printed, and 2>/dev/null keeps tail's complaint away. The limit
  // of 600 applies to each file, not to both together.
  EXPECT_EQ(kCommandLine, "tail -n 600 \"$HOME/.bash_history\" \"$HOME/.zsh_history\" 2>/dev/null; true");
  EXPECT_EQ(kCommandLine.size(), 72u);
}

TEST(HistoryParser, Table) {
  const QString l499 = QString(499, u'x');
  const QString l500 = QString(500, u'x');
  // 499 characters of two UTF-16 units each (e and a combining acute)
  QString accented;
  // At 998 UTF-16 units this is still listed, while one more accented letter makes 500 characters
  // and is dropped, so a limit on size() would fail here.
  for (int i = 0; i < 499; ++i) accented += QStringLiteral("e\u0301");
  struct Case {
    const char* name;
    QString output;
    QStringList listed;
  };
  // The outputs run from oldest to newest and the expected lists the other way round. In the
  // repeat case ls, pwd, ls, LS gives LS, ls, pwd: the later ls decides the place, and LS counts
  // as a different command. In the extended zsh case the cut is at the first semicolon, so "a; b"
  // keeps its own.
  const Case cases[] = {
      {"newest first, the timestamp dropped", QStringLiteral("ls\n#1700000000\ngit status\n"),
       {QStringLiteral("git status"), QStringLiteral("ls")}},
      {"tail's headers and empty lines", QStringLiteral("==> /h/.bash_history <==\nls -la\n\n==> /h/.zsh_history <==\npwd\n\n"),
       {QStringLiteral("pwd"), QStringLiteral("ls -la")}},
      {"zsh's extended lines give their command",
       QStringLiteral(": 1700000000:0;make test\n: 1700000001:2;a; b\n: 17:0;  spaced \t\n"),
       {QStringLiteral("spaced"), QStringLiteral("a; b"), QStringLiteral("make test")}},
      {"a \": \" line without \";\" stays whole, trimmed", QStringLiteral(": no semicolon \t"),
       {QStringLiteral(": no semicolon")}},
      {"only a raw leading \"#\" or \"==>\" is skipped", QStringLiteral(" #x\n\t==> y\n"),
       {QStringLiteral("==> y"), QStringLiteral("#x")}},
      {"a repeat is listed once, where it was newest", QStringLiteral("ls\npwd\nls\nLS\n"),
       {QStringLiteral("LS"), QStringLiteral("ls"), QStringLiteral("pwd")}},
      {"tabs and Unicode spaces are trimmed, line breaks and controls are not",
       QStringLiteral("\t\u00a0top\u3000\u2003\nrun\r\nx\u2028\nprintf '\x1b[1m'\n"),
       {QStringLiteral("printf '\x1b[1m'"), QStringLiteral("x\u2028"), QStringLiteral("run\r"), QStringLiteral("top")}},
      {"lengths 1, 2, 499 and 500", QStringLiteral("a\nab\n") + l499 + u'\n' + l500 + u'\n',
       {l499, QStringLiteral("ab")}},
      {"length counts user-perceived characters",
       QStringLiteral("e\u0301\n\U0001F44D\U0001F3FD\n\U0001F44D\U0001F3FDx\n") + accented + QStringLiteral("e\u0301\n") +
           accented + u'\n',
       {accented, QStringLiteral("\U0001F44D\U0001F3FDx")}},
      {"blank lines and nothing at all", QStringLiteral(" \t\n\n   \n"), {}},
      {"no output", QString(), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HistorySheet::parseHistory(c.output), c.listed)
        << c.name << ": " << shownAll(HistorySheet::parseHistory(c.output));
}

TEST(HistoryParser, KeepsTheNewest300DistinctCommands) {
  QString output;
  // Each command is printed twice, 602 lines in all, so the limit has to count distinct commands
  // and not lines. Of the 301 distinct ones cmd 0, the oldest, falls out.
  for (int i = 0; i < 301; ++i) output += QStringLiteral("cmd %1\ncmd %1\n").arg(i);
  const QStringList listed = HistorySheet::parseHistory(output);
  ASSERT_EQ(listed.size(), 300);
  EXPECT_EQ(listed.front(), QStringLiteral("cmd 300"));
  EXPECT_EQ(listed.back(), QStringLiteral("cmd 1"));
}

TEST(HistoryParser, DropsHugeLinesAmongTheLargestOutput) {
  // what the command can print at most: 1,200 lines and the two headers
  QString output = QStringLiteral("==> a <==\n");
  // Even i gives b0, b2 and so on up to b598, 300 short commands; odd i gives 300 lines of 10,000
  // characters, far over the length limit.
  for (int i = 0; i < 600; ++i) output += (i % 2 ? QString(10000, u'y') : QStringLiteral("b%1").arg(i)) + u'\n';
  output += QStringLiteral("\n==> b <==\n");
  for (int i = 0; i < 600; ++i) output += QStringLiteral("z%1\n").arg(i);
  const QStringList listed = HistorySheet::parseHistory(output);
  ASSERT_EQ(listed.size(), 300);
  EXPECT_EQ(listed.front(), QStringLiteral("z599"));
  EXPECT_EQ(listed.back(), QStringLiteral("z300"));
  // Cutting at the second header leaves the first file alone. Its 300 short commands exactly fill
  // the list, which shows that the dropped long lines use up no places.
  const QStringList bashOnly = HistorySheet::parseHistory(output.left(output.indexOf(QStringLiteral("==> b"))));
  ASSERT_EQ(bashOnly.size(), 300);
  for (const QString& c : bashOnly) EXPECT_TRUE(c.startsWith(u'b')) << c.size();
}

TEST(HistoryFilter, Table) {
  const QStringList commands = {QStringLiteral("git status"), QStringLiteral("ls -la"),  QStringLiteral("GIT log"),
                                QStringLiteral("echo a.b"),   QStringLiteral("grep 'a|b'"), QStringLiteral("straße"),
                                QStringLiteral("DİR"),        QStringLiteral("dir"),     QStringLiteral("ırmak")};
  struct Case {
    const char* locale;
    QString search;
    QStringList shown;
  };
  const Case cases[] = {
      {"en_US", QString(), commands},
      {"en_US", QStringLiteral(" \t\u00a0"), commands},
      {"en_US", QStringLiteral("  GIT "), {QStringLiteral("git status"), QStringLiteral("GIT log")}},
      {"en_US", QStringLiteral("zzz"), {}},
      // plain text, not a pattern
      {"en_US", QStringLiteral("a|b"), {QStringLiteral("grep 'a|b'")}},
      {"en_US", QStringLiteral(".*"), {}},
      {"en_US", QStringLiteral("("), {}},
      {"en_US", QStringLiteral("STRASSE"), {QStringLiteral("straße")}},
      // dotted and dotless i are two letters in Turkish only
      {"en_US", QStringLiteral("dir"), {QStringLiteral("dir")}},
      {"tr_TR", QStringLiteral("dir"), {QStringLiteral("DİR"), QStringLiteral("dir")}},
      {"en_US", QStringLiteral("I"), {QStringLiteral("git status"), QStringLiteral("GIT log"), QStringLiteral("DİR"),
                                      QStringLiteral("dir")}},
      {"tr_TR", QStringLiteral("I"), {QStringLiteral("GIT log"), QStringLiteral("ırmak")}},
  };
  // filtered() takes no locale, so the cases steer it through the process-wide default. This copy
  // of the old default is put back at the end, or later tests would run in Turkish.
  const QLocale before;
  for (const Case& c : cases) {
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    EXPECT_EQ(HistorySheet::filtered(commands, c.search), c.shown)
        << c.locale << " \"" << c.search.toStdString() << "\": " << shownAll(HistorySheet::filtered(commands, c.search));
  }
  QLocale::setDefault(before);
}

// Sheets over the fake core's scripted link, their picks recorded.
class HistoryLoad : public ::testing::Test {
 protected:
  std::unique_ptr<HistorySheet> sheet() {
    return std::make_unique<HistorySheet>(world.link, [this](const QString& text) { inserted << text; });
  }
  static bool loaded(HistorySheet& s) {
    return spinUntil([&] { return !s.loading(); });
  }

  healthsheettest::World world;
  QStringList inserted;
};

TEST_F(HistoryLoad, RunsTheLineWithoutInputWithinEightSecondsAndListsItsOutput) {
  world.reply(kCommandLine, "==> x <==\nls\npwd\nls");
  auto s = sheet();
  // loading() is true from construction on, before anything has run, so the sheet does not claim
  // an empty history before it has looked.
  EXPECT_TRUE(s->loading());
  EXPECT_FALSE(s->nothingFound());
  s->appeared();
  // A second appearance must not run the command again; the single recorded call below depends on
  // it.
  s->appeared();
  ASSERT_TRUE(loaded(*s));
  EXPECT_EQ(s->commands(), (QStringList{QStringLiteral("ls"), QStringLiteral("pwd")}));
  EXPECT_EQ(s->problem(), std::nullopt);
  EXPECT_FALSE(s->nothingFound());
  const auto calls = fakecore::execCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, kCommandLine);
  EXPECT_TRUE(calls[0].stdinNull);
  EXPECT_EQ(calls[0].timeoutMs, 8000);

  s->setSearch(QStringLiteral(" P"));
  EXPECT_EQ(s->shown(), QStringList{QStringLiteral("pwd")});
  s->setSearch(QStringLiteral("nothing like it"));
  EXPECT_TRUE(s->shown().isEmpty());
  // nothingFound() also speaks of the search: both commands are still loaded, but none of them
  // matches.
  EXPECT_TRUE(s->nothingFound());
  EXPECT_EQ(s->title(), QStringLiteral("Recent commands"));
  EXPECT_GE(s->minimumWidth(), 520);
  EXPECT_GE(s->minimumHeight(), 440);
}

TEST(HistoryFailure, EveryFailureShowsOneSentenceAndNoSpinner) {
  struct Case {
    const char* name;
    const char* connect;  // the core's answer to the connect; none: connected
    const char* exec;     // the core's answer to the command
  };
  const Case cases[] = {
      {"no connection", R"({"code":"connect_failed","error":"dial: connection refused","ok":false})", nullptr},
      {"a refused host key",
       R"({"code":"hostkey_mismatch","error":"host key does not match","hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:x","key":"AAAA","pinned":false},"ok":false})",
       nullptr},
      {"the time limit", nullptr, R"({"code":"timeout","error":"The command took too long.","ok":false})"},
      {"a closed connection", nullptr, R"({"code":"no_conn","error":"connection closed","ok":false})"},
  };
  for (const Case& c : cases) {
    healthsheettest::World w;
    if (c.connect) {
      const std::string reply = c.connect;
      fakecore::script().connect = [reply](const std::string&, fakecore::SignCall) { return fakecore::Reply(reply); };
    }
    if (c.exec) w.replyRaw(kCommandLine, c.exec);
    HistorySheet s(w.link, {});
    s.appeared();
    ASSERT_TRUE(spinUntil([&] { return !s.loading(); })) << c.name;
    EXPECT_EQ(s.problem(), QStringLiteral("Could not read the history.")) << c.name;
    EXPECT_EQ(s.problemValue().toString(), QStringLiteral("Could not read the history.")) << c.name;
    EXPECT_TRUE(s.commands().isEmpty()) << c.name;
    // An empty list after a failure says nothing about the history, so it must not be reported as
    // nothing found.
    EXPECT_FALSE(s.nothingFound()) << c.name;
    // "Cancel" still closes
    int closed = 0;
    QObject::connect(&s, &ServerSheet::closed, [&] { ++closed; });
    s.cancel();
    EXPECT_EQ(closed, 1) << c.name;
  }
}

TEST_F(HistoryLoad, APickInsertsOnceThenClosesAndTheHistoryGoes) {
  world.reply(kCommandLine, "echo one\necho two");
  auto s = sheet();
  int closed = 0;
  QObject::connect(s.get(), &ServerSheet::closed, [&] { ++closed; });
  s->appeared();
  ASSERT_TRUE(loaded(*s));
  s->pick(QStringLiteral("not listed"));
  EXPECT_TRUE(inserted.isEmpty());
  EXPECT_EQ(closed, 0);
  s->pick(QStringLiteral("echo one"));
  // echo two was listed as well, but the first pick has already ended the sheet, so this one
  // neither inserts nor closes again.
  s->pick(QStringLiteral("echo two"));
  EXPECT_EQ(inserted, QStringList{QStringLiteral("echo one")});
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(s->commands().isEmpty());
  EXPECT_TRUE(s->shown().isEmpty());
  EXPECT_FALSE(s->nothingFound());
}

TEST_F(HistoryLoad, AnAnswerAfterTheViewWentIsNotKept) {
  auto gate = world.late(kCommandLine, "ls -la");
  auto s = sheet();
  s->appeared();
  // Waits until the command has reached the fake core; otherwise the sheet could leave before the
  // load began and no late answer would be tested.
  ASSERT_TRUE(spinUntil([&] { return gate->arrivals() > 0; }));
  s->disappeared();
  s->dropHistory();
  gate->open();
  // the load holds its own reference to the link until it has ended
  ASSERT_TRUE(spinUntil([&] { return world.link.use_count() == 2; })) << world.link.use_count();
  EXPECT_TRUE(s->commands().isEmpty());
  // The late answer is dropped whole: it does not even end the loading state.
  EXPECT_TRUE(s->loading());
}

// This Computer: the same line through the local shell, in a temporary HOME.
class HistoryHere : public ::testing::Test {
 protected:
  terminaltest::FakeTerminalLink here;
};

TEST_F(HistoryHere, ListsTheHistoryFilesOfHome) {
  for (const historytest::HomeCase& c : historytest::homeCases()) {
    historytest::writeHome(here.home.path(), c);
    HistorySheet s(here.link, {});
    s.appeared();
    ASSERT_TRUE(spinUntil([&] { return !s.loading(); })) << c.name;
    EXPECT_EQ(s.problem(), std::nullopt) << c.name;
    EXPECT_EQ(s.commands(), c.listed) << c.name << ": " << shownAll(s.commands());
    EXPECT_EQ(s.nothingFound(), c.listed.isEmpty()) << c.name;
  }
}

TEST_F(HistoryHere, APickIsTypedAtTheShellPromptWithoutRunning) {
  // the command shows its result only if it runs
  historytest::writeHome(here.home.path(), {"", std::string("echo vl-$((6*7))\n"), std::nullopt, {}});
  SessionModelFactory factory;
  RecordingTerminalSurface* surface = nullptr;
  factory.terminalSession = [&surface](const SessionTarget& t, SessionRegistry::Link l) {
    auto recording = std::make_unique<RecordingTerminalSurface>();
    surface = recording.get();
    return std::make_shared<TerminalSessionModel>(t, std::move(l), std::move(recording));
  };
  SessionRegistry registry(factory);
  const SessionTarget target = terminaltest::FakeTerminalLink::target(std::nullopt);
  // The plain pointer stays usable because the registry keeps the session until
  // endTerminalSession(); the pick below relies on a second lookup reaching this same model.
  auto* model = dynamic_cast<TerminalSessionModel*>(registry.terminalSession(target, here.link).get());
  ASSERT_NE(model, nullptr);
  const auto output = [&] {
    QByteArray all;
    for (const QByteArray& b : surface->feeds()) all += b;
    return all;
  };
  model->start();
  // Waits for the first output and not just for the connection, so that the shell has started
  // before keys are sent to it.
  ASSERT_TRUE(spinUntil([&] { return model->state().kind == TerminalSessionModel::Kind::connected && !output().isEmpty(); }));

  // what the session page hands in: the session's terminal, the text's bytes as they are
  const std::shared_ptr<HostLink> link = here.link;
  // The session is looked up when the pick is made, not held by the callback. No line break is
  // added to the text, which is what leaves it unrun at the prompt.
  HistorySheet sheet(link, [&registry, target, link](const QString& text) {
    if (auto* m = dynamic_cast<TerminalSessionModel*>(registry.terminalSession(target, link).get()))
      m->send(text.toUtf8());
  });
  sheet.appeared();
  ASSERT_TRUE(spinUntil([&] { return !sheet.loading(); }));
  ASSERT_EQ(sheet.commands(), QStringList{QStringLiteral("echo vl-$((6*7))")});
  sheet.pick(sheet.commands().front());
  // This waits for the terminal's echo of the typed text, still with the unevaluated $((6*7));
  // running it would print vl-42.
  ASSERT_TRUE(spinUntil([&] { return output().contains("echo vl-$((6*7))"); })) << output().toStdString();

  // the line is wiped unrun; a command after it shows the shell took the keys in order
  model->send("\x15" "echo done-$((2+3))\r");
  // The echo of the typed line shows done-$((2+3)), so done-5 can come only from the shell running
  // it. The check for vl-42 has to follow this wait: made earlier, it could pass before a slow
  // shell had printed the result.
  ASSERT_TRUE(spinUntil([&] { return output().contains("done-5"); })) << output().toStdString();
  EXPECT_FALSE(output().contains("vl-42")) << output().toStdString();
  registry.endTerminalSession(target);
}

}  // namespace

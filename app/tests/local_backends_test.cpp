// LocalStream and LocalPTY with real child processes and a real pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bridge/ChildProcess.h"
#include "bridge/LocalCommand.h"
#include "bridge/LocalEnv.h"
#include "bridge/LocalPTY.h"
#include "bridge/LocalStream.h"
#include "bridge/PtyProcess.h"
#include "bridge/SSHConnection.h"
#include "process.h"
#include "wait.h"

using namespace vl::app;
using bridgetest::Seen;

namespace {

// Children get no pidfd while it lives, as where a seccomp filter or an old kernel refuses them.
struct PidfdRefused {
  // The destructor turns the refusal off again even when a failed ASSERT leaves the test early, so
  // the tests that follow get their pidfds.
  PidfdRefused() { detail::setPidfdRefused(true); }
  ~PidfdRefused() { detail::setPidfdRefused(false); }
};

// An empty text counts as ended, because the stat file goes away once the process is reaped. A
// zombie's line looks like "123 (sh) Z 1", so the search takes the state letter together with the
// parenthesis that closes the name.
bool processEnded(pid_t pid) {
  const std::string stat = vltest::readFile("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || stat.find(") Z") != std::string::npos;
}

// Each test declares its Seen before the session, so the session is released first and its
// callbacks do not outlive the object they fill.
class LocalBackends : public ::testing::Test {
 protected:
  // HOME is not restored afterwards. Each SetUp sets it anew, which is why a test may point it at
  // a missing folder.
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    // The login path is cached within the process, so without this a test would see the path
    // probed under an earlier test's home.
    detail::resetSearchPathCache();
  }
  QString homeQ() const { return QString::fromStdString(home.path()); }

  // A stream session as SSHConnection::openStream makes it on This Computer.
  ShellSession::Ptr stream(Seen& seen, const QString& command) {
    // The result carries either a session or an error. On an error the helper records the failure
    // and gives null, so callers must assert the session before they use it.
    auto out = bridgetest::run(SSHConnection::makeLocal()->openStream(command, seen.onData(), seen.onClosed()));
    EXPECT_TRUE(out.value) << out.errorText();
    return out.value ? *out.value : nullptr;
  }
  // Without a command the terminal runs the login shell. A failed start is not reported here: it
  // shows up later as text in the session's data.
  ShellSession::Ptr terminal(Seen& seen, int64_t cols, int64_t rows, std::optional<QString> command) {
    auto s = ShellSession::create(seen.onData(), seen.onClosed());
    // The session has to exist first, because the backend is created with the session it reports
    // to.
    s->setBackend(LocalPTY::create(cols, rows, command, s));
    return s;
  }

  vltest::TempDir home{"vl-backends"};
};

TEST_F(LocalBackends, StreamDeliversOutputInOrderThenItsEndWithoutErrorOutput) {
  struct Case {
    const char* command;
    QByteArray out;
    int64_t code;
  };
  // The text sent to the error output must be missing from the expected bytes. The 300000 bytes
  // exceed the 64 KiB that a Linux pipe holds by default, so they can only arrive over several
  // reads.
  const Case cases[] = {
      {"printf one; printf noise >&2; printf ' two'; exit 4", "one two", 4},
      {"head -c 300000 /dev/zero | tr '\\0' z", QByteArray(300000, 'z'), 0},
      // a background child holds the output after the shell exits: the end waits for it
      {"(sleep 0.3; printf late) & printf early", "earlylate", 0},
      // the output closes but the command runs on: the end waits for the exit
      {"exec >&-; sleep 0.3; exit 5", "", 5},
      {"pwd", QFileInfo(QString::fromStdString(getenv("HOME"))).absoluteFilePath().toUtf8() + "\n", 0},
      {"printf '\\377\\376'", "\xff\xfe", 0},  // bytes pass unchanged
  };
  for (const Case& c : cases) {
    Seen seen;
    auto s = stream(seen, c.command);
    ASSERT_TRUE(s);
    ASSERT_TRUE(seen.waitEnd()) << c.command;
    // Runs callbacks that are still queued, so that a second end or data after the end would be
    // caught by the checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.data, c.out) << c.command;
    ASSERT_EQ(seen.ends.size(), 1u);
    // A stream reports the bare exit status with an empty text, also when the status is not zero.
    EXPECT_EQ(seen.ends[0], std::make_pair(c.code, QString())) << c.command;
    EXPECT_FALSE(seen.offGui);
    EXPECT_FALSE(seen.dataAfterEnd);
    // The session lets go of its backend once the end has been delivered.
    EXPECT_FALSE(s->backend());
  }
}

TEST_F(LocalBackends, StreamInputReachesTheCommandAndWritesAfterItClosedItsInputAreHarmless) {
  Seen seen;
  auto s = stream(seen, "head -n 1");
  ASSERT_TRUE(s);
  s->resize(10, 10);  // no terminal: nothing happens
  // head leaves after the first line, so "rest" must neither come back as output nor change the
  // exit status.
  s->write("hello\nrest\n");
  ASSERT_TRUE(seen.waitEnd());
  EXPECT_EQ(seen.data, "hello\n");
  EXPECT_EQ(seen.ends[0].first, 0);

  Seen closer;
  auto c = stream(closer, "exec 0<&-; read -r line < /dev/null; sleep 0.2; printf done");
  ASSERT_TRUE(c);
  // Eight writes of 256 KiB make 2 MiB, more than a pipe holds by default. What the shell no
  // longer reads has to be dropped without an error reaching the session and without SIGPIPE
  // ending the test process.
  for (int i = 0; i < 8; ++i) c->write(QByteArray(256 * 1024, 'x'));
  ASSERT_TRUE(closer.waitEnd());
  EXPECT_EQ(closer.data, "done");
  EXPECT_EQ(closer.ends[0], std::make_pair(int64_t(0), QString()));
}

TEST_F(LocalBackends, StreamTerminateEndsWithTheSignalsNumber) {
  struct Case {
    const char* command;
    int64_t code;
  };
  // In the second case sleep inherits the ignored SIGTERM from the shell, so neither of them
  // reacts to the polite request and only SIGKILL ends them.
  const Case cases[] = {
      {"printf ready; sleep 60", SIGTERM},
      {"trap '' TERM; printf ready; sleep 60", SIGKILL},  // ignores the request: killed 2 s later
      {"sleep 60 & printf ready; exit 0", 0},             // the shell is gone; its child held the output
  };
  for (const Case& c : cases) {
    Seen seen;
    auto s = stream(seen, c.command);
    ASSERT_TRUE(s);
    // The pid is fetched while the stream runs, since the session gives up its backend at the end.
    auto backend = std::dynamic_pointer_cast<LocalStream>(s->backend());
    ASSERT_TRUE(backend);
    const pid_t pid = backend->pid();
    // The trap is set before "ready" is printed, so seeing the word proves that SIGTERM is already
    // ignored when close() is called.
    ASSERT_TRUE(seen.waitFor("ready"));
    // The shell must have exited by itself before the close. Otherwise the signal could still hit
    // it, and the code would be 15 instead of 0.
    if (c.code == 0) {
      ASSERT_TRUE(bridgetest::spinUntil([&] { return processEnded(pid); }));
    }
    s->close();
    ASSERT_TRUE(seen.waitEnd()) << c.command;
    EXPECT_EQ(seen.ends.at(0), std::make_pair(c.code, QString())) << c.command;
    s->close();  // after the end: nothing
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.ends.size(), 1u);
  }
}

// A running stream has to keep its own session alive, because the only outside reference is
// dropped while the command still sleeps.
TEST_F(LocalBackends, AStreamWhoseOpenerLetGoStillReportsItsEnd) {
  Seen seen;
  std::weak_ptr<ShellSession> weak;
  {
    auto s = stream(seen, "sleep 0.2; printf bye");
    ASSERT_TRUE(s);
    weak = s;
  }
  ASSERT_TRUE(seen.waitEnd());
  EXPECT_EQ(seen.data, "bye");
  // The session must also be freed after the end. A lasting reference cycle between session and
  // backend would keep the weak pointer from expiring.
  EXPECT_TRUE(bridgetest::spinUntil([&] { return weak.expired(); }));
}

TEST_F(LocalBackends, AStreamThatCannotStartThrowsTheLaunchError) {
  ::setenv("HOME", (home.path() + "/gone").c_str(), 1);
  Seen seen;
  // Commands start in the home folder, so a missing one makes the launch fail. For a stream that
  // failure comes out of the opening call, before there is a session.
  auto out = bridgetest::run(SSHConnection::makeLocal()->openStream("true", seen.onData(), seen.onClosed()));
  ASSERT_TRUE(out.error);
  EXPECT_THROW(std::rethrow_exception(out.error), LaunchError);
}

TEST_F(LocalBackends, TerminalSizeReachesTheShellAndItsExitStatusEndsIt) {
  Seen seen;
  auto s = terminal(seen, 100, 30, QString("bash --noprofile --norc"));
  // The terminal echoes what is typed, so the input spells the sum out: SH_42 can only come from
  // the shell having run the line. The bare exit passes on the status of tput, which is 0.
  s->write("echo SH_$((40+2)); tput cols; exit\n");
  ASSERT_TRUE(seen.waitEnd()) << seen.data.toStdString();
  EXPECT_TRUE(seen.data.contains("SH_42")) << seen.data.toStdString();
  // The terminal turns a newline into "\r\n", so a line holding just the width 100 sits between
  // "\n" and "\r".
  EXPECT_TRUE(seen.data.contains("\n100\r")) << seen.data.toStdString();
  EXPECT_EQ(seen.ends[0], std::make_pair(int64_t(0), QString()));
  EXPECT_FALSE(seen.offGui);
  EXPECT_FALSE(seen.dataAfterEnd);
  EXPECT_FALSE(s->backend());
}

TEST_F(LocalBackends, TerminalEndsAsTheShellDid) {
  struct Case {
    const char* command;
    std::pair<int64_t, QString> end;
  };
  // A normal exit keeps its status with an empty text. Death by a signal becomes 1 with "ended",
  // whether by SIGKILL here or SIGTERM below, while a stream reports the signal's number.
  const Case cases[] = {
      {"exit 2", {2, ""}},
      {"kill -KILL $$", {1, "ended"}},
  };
  for (const Case& c : cases) {
    Seen seen;
    auto s = terminal(seen, 80, 24, QString(c.command));
    ASSERT_TRUE(seen.waitEnd()) << c.command;
    EXPECT_EQ(seen.ends[0], c.end) << c.command;
  }
  Seen seen;
  auto s = terminal(seen, 80, 24, QString("sleep 60"));
  // The close follows the start at once, without waiting for output, and must still lead to
  // exactly the end of a signalled shell.
  s->close();  // SIGTERM
  ASSERT_TRUE(seen.waitEnd());
  EXPECT_EQ(seen.ends[0], std::make_pair(int64_t(1), QString("ended")));
}

TEST_F(LocalBackends, LoginShellStartsAsLoginInTheHomeFolderWithTheTerminalVariables) {
  Seen seen;
  auto s = terminal(seen, 80, 24, std::nullopt);
  s->write("printf 'A0=%s PWD=%s T=%s C=%s\\n' \"$0\" \"$PWD\" \"$TERM\" \"$COLORTERM\"; exit 0\n");
  ASSERT_TRUE(seen.waitEnd()) << seen.data.toStdString();
  // A leading "-" in the program name is what makes a shell a login shell: /bin/bash shows up as
  // "-bash". The echoed input cannot match, since it holds the unexpanded variables.
  const QString expected = "A0=-" + QFileInfo(userShellPath()).fileName() + " PWD=" + homeQ() + " T=xterm-256color C=truecolor";
  EXPECT_TRUE(seen.data.contains(expected.toUtf8())) << seen.data.toStdString();
  EXPECT_EQ(seen.ends[0].first, 0);
}

TEST_F(LocalBackends, OfTwoQuickResizesTheLastWins) {
  Seen seen;
  auto s = terminal(seen, 80, 24, QString("bash --noprofile --norc"));
  auto pty = std::dynamic_pointer_cast<LocalPTY>(s->backend());
  ASSERT_TRUE(pty);
  s->resize(50, 10);
  s->resize(120, 40);
  // The new size may take a moment to reach the terminal, so the test polls. Once 120 columns are
  // seen, the earlier 50 by 10 must not come back.
  ASSERT_TRUE(bridgetest::spinUntil([&] { return pty->windowSize().ws_col == 120; }));
  EXPECT_EQ(pty->windowSize().ws_row, 40);
  s->write("stty size; exit\n");
  ASSERT_TRUE(seen.waitEnd());
  // stty prints rows before columns, so 120 by 40 reads "40 120".
  EXPECT_TRUE(seen.data.contains("40 120\r\n")) << seen.data.toStdString();
}

TEST_F(LocalBackends, AFailedTerminalStartShowsItsTextAndNeverEnds) {
  ::setenv("HOME", (home.path() + "/gone").c_str(), 1);
  Seen seen;
  auto s = terminal(seen, 80, 24, QString("true"));
  // The message itself begins with "\r\n", so this wait may be over before the rest has come. The
  // next one waits for its last word.
  ASSERT_TRUE(seen.waitFor("\r\n"));
  ASSERT_TRUE(bridgetest::spinUntil([&] { return seen.data.endsWith("directory\r\n"); }));
  EXPECT_EQ(seen.data, "\r\nProcess launch failed: No such file or directory\r\n");
  QCoreApplication::processEvents();
  // Unlike a normal end, a failed start leaves the backend in place and calls no end callback, so
  // the text stays on show.
  EXPECT_TRUE(seen.ends.empty());
  EXPECT_TRUE(s->backend());
}

TEST_F(LocalBackends, AReleasedTerminalGetsNoCallbacksAndItsChildIsGone) {
  Seen seen;
  pid_t pid = -1;
  {
    auto s = terminal(seen, 80, 24, QString("printf ready; sleep 60"));
    ASSERT_TRUE(seen.waitFor("ready"));
    pid = std::dynamic_pointer_cast<LocalPTY>(s->backend())->pid();
    ASSERT_GT(pid, 0);
    // Leaves input under way at the moment the session is released.
    s->write("more\n");
  }
  // No events run between the release and this copy, so anything added later would be a callback
  // that came after the release.
  const QByteArray before = seen.data;
  EXPECT_TRUE(bridgetest::spinUntil([&] { return processEnded(pid); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(seen.data, before);
  EXPECT_TRUE(seen.ends.empty());
}

TEST_F(LocalBackends, WithoutPidfdEveryEndIsStillReported) {
  // Declared first, so it covers each start in this test and is undone after the sessions are
  // gone. The expected ends match those of the tests that run with pidfds.
  PidfdRefused refused;
  struct Case {
    const char* command;
    bool closeFirst;  // ended by the session's close (SIGTERM)
    std::pair<int64_t, QString> end;
  };
  const Case cases[] = {
      {"printf out; exit 2", false, {2, ""}},
      {"kill -KILL $$", false, {1, "ended"}},
      {"printf ready; sleep 60", true, {1, "ended"}},
  };
  for (const Case& c : cases) {
    Seen seen;
    auto s = terminal(seen, 80, 24, QString(c.command));
    if (c.closeFirst) {
      // Makes sure the command is running before the signal, so the case tests the end of a
      // started child.
      ASSERT_TRUE(seen.waitFor("ready"));
      s->close();
    }
    ASSERT_TRUE(seen.waitEnd()) << c.command;
    EXPECT_EQ(seen.ends[0], c.end) << c.command;
  }
  {
    // What the child wrote before it ended arrives before the end.
    Seen seen;
    // The child exits right after writing, so its output and its exit are noticed almost together,
    // and the output has to be drained first.
    auto s = terminal(seen, 80, 24, QString("printf last-words; exit 0"));
    ASSERT_TRUE(seen.waitEnd());
    EXPECT_TRUE(seen.data.contains("last-words")) << seen.data.toStdString();
    EXPECT_FALSE(seen.dataAfterEnd);
  }
  // A released terminal still takes its child with it.
  pid_t pid = -1;
  {
    Seen seen;
    auto s = terminal(seen, 80, 24, QString("printf ready; sleep 60"));
    ASSERT_TRUE(seen.waitFor("ready"));
    pid = std::dynamic_pointer_cast<LocalPTY>(s->backend())->pid();
  }
  EXPECT_TRUE(bridgetest::spinUntil([&] { return processEnded(pid); }));
  // The stream and the command runner go the same way.
  Seen streamSeen;
  auto st = stream(streamSeen, "printf s; exit 3");
  ASSERT_TRUE(st);
  ASSERT_TRUE(streamSeen.waitEnd());
  EXPECT_EQ(streamSeen.data, "s");
  EXPECT_EQ(streamSeen.ends[0], std::make_pair(int64_t(3), QString()));
  ExecResult r = runLocalCommand("printf c; exit 4", std::nullopt, 30000);
  EXPECT_EQ(r.stdoutText, "c");
  EXPECT_EQ(r.exitCode, 4);
}

TEST_F(LocalBackends, TerminalInputNeverBlocksTheCallerAndArrivesInOrderOnceTheChildReads) {
  // The child reads nothing until the test opens the FIFO.
  const std::string go = home.file("go");
  const std::string got = home.file("got");
  // Opening a FIFO for reading blocks until a writer opens it, which holds the child still for as
  // long as the test wants.
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  constexpr int kChunk = 4096, kChunks = 256;  // 1 MiB, far beyond what a terminal buffers
  // Raw mode lets bytes through unchanged and without waiting for a newline, and without echo they
  // do not flow back as output. "ready" comes after stty, so no input is sent before that mode is
  // set. head stops after exactly 1048576 bytes.
  const std::string command = "stty raw -echo; printf ready; read -r x < '" + go + "'; head -c " +
                              std::to_string(kChunk * kChunks) + " > '" + got + "'; printf done";
  Seen seen;
  auto s = terminal(seen, 80, 24, QString::fromStdString(command));
  ASSERT_TRUE(seen.waitFor("ready"));

  std::atomic<bool> returned{false};
  std::atomic<bool> rescued{false};
  // Lets the child read in any case: should the writes block the caller, the test then
  // fails instead of hanging.
  std::thread release([&] {
    // Waits for the writes to return, but at most 60 seconds. When the time runs out it notes the
    // rescue and opens the FIFO anyway.
    if (!vltest::waitUntil([&] { return returned.load(); }, std::chrono::seconds(60))) rescued = true;
    const int fd = ::open(go.c_str(), O_WRONLY);
    if (fd >= 0) {
      (void)!::write(fd, "\n", 1);
      ::close(fd);
    }
  });
  std::string expected;
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < kChunks; ++i) {
    // Each chunk repeats one character: chunk 0 is all "a", chunk 26 all "0", chunk 36 "a" again.
    // Neighbours differ, so a swapped or lost chunk shows in the comparison.
    const std::string chunk(kChunk, kAlphabet[i % 36]);
    expected += chunk;
    s->write(QByteArray::fromStdString(chunk));
  }
  returned = true;
  // The thread uses locals of this test and must be joined before they go, so no ASSERT may stand
  // between its start and this line.
  release.join();
  EXPECT_FALSE(rescued) << "the writes blocked the caller";
  ASSERT_TRUE(seen.waitEnd()) << seen.data.toStdString();
  EXPECT_TRUE(seen.data.endsWith("done")) << seen.data.toStdString();
  EXPECT_EQ(seen.ends[0], std::make_pair(int64_t(0), QString()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of text twice.
  EXPECT_TRUE(vltest::readFile(got) == expected) << "the input arrived changed or out of order";
}

}  // namespace

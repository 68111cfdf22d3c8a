// The local command runner with real child processes.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bridge/LocalCommand.h"
#include "bridge/LocalEnv.h"
#include "bridge/SSHConnection.h"
#include "process.h"

using namespace vl::app;

namespace {

class LocalCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    // The search path is cached for the process, and one probed under an earlier test's home would
    // not match the home set above.
    detail::resetSearchPathCache();
  }
  QString homeQ() const { return QString::fromStdString(home.path()); }

  // True once the process has ended (gone, or a zombie that only its parent may reap).
  static bool ended(pid_t pid) {
    // The state letter follows the parenthesis that closes the process name, as in "123 (sleep)
    // Z". An empty text means that the entry is gone.
    const std::string stat = vltest::readFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }
  // The scripts append one pid per line. An empty list fails the check, since otherwise a script
  // that never got as far as recording itself would pass unnoticed.
  void expectAllEnded(const std::string& pidFile) {
    const QStringList pids = QString::fromStdString(vltest::readFile(pidFile)).split('\n', Qt::SkipEmptyParts);
    EXPECT_FALSE(pids.isEmpty());
    for (const QString& p : pids) EXPECT_TRUE(bridgetest::spinUntil([&] { return ended(p.toInt()); })) << p.toStdString();
  }

  vltest::TempDir home{"vl-localcmd"};
};

TEST_F(LocalCommand, ResultsOfOrdinaryCommands) {
  struct Case {
    const char* command;
    // The optional keeps two inputs apart: nothing given, and given but empty.
    std::optional<QByteArray> input;
    QString out;
    QString err;
    int64_t code;
  };
  // A death by signal gives the bare signal number, so 15 here equals the result of "exit 15". A
  // byte that is not valid UTF-8 becomes U+FFFD in the text. The wording "sh: 1:" depends on which
  // shell provides sh.
  const Case cases[] = {
      {"cat", std::nullopt, "", "", 0},                  // absent stdin: the null device
      {"cat", QByteArray(""), "", "", 0},                // empty stdin: a pipe at end of file
      {"cat; echo done", QByteArray("in\n"), "in\ndone\n", "", 0},
      {"exit 3", std::nullopt, "", "", 3},
      {"echo oops >&2; exit 1", std::nullopt, "", "oops\n", 1},
      {"no-such-command-here", std::nullopt, "", "sh: 1: no-such-command-here: not found\n", 127},
      {"kill -TERM $$", std::nullopt, "", "", 15},       // the signal's number
      {"printf 'a\\377b'", std::nullopt, QString("a") + QChar(0xFFFD) + "b", "", 0},
      {"pwd", std::nullopt, QString::fromStdString(home.path()) + "\n", "", 0},
  };
  for (const Case& c : cases) {
    // The 30 seconds only keep a broken run from hanging; none of these commands comes near them.
    ExecResult r = runLocalCommand(c.command, c.input, 30000);
    EXPECT_EQ(r.stdoutText, c.out) << c.command;
    EXPECT_EQ(r.stderrText, c.err) << c.command;
    EXPECT_EQ(r.exitCode, c.code) << c.command;
  }
}

TEST_F(LocalCommand, RunsWithTheNonTerminalEnvironment) {
  ::setenv("TERM", "vt100", 1);
  ::setenv("XPC_FLAGS", "x", 1);
  // The form ${NAME-unset} prints "unset" only for a variable that does not exist, so an empty one
  // would be told apart. Without a terminal the inherited TERM is passed on and no COLORTERM is
  // added.
  ExecResult r = runLocalCommand("printf '%s|%s|%s|%s|%s' \"$PATH\" \"$HOME\" \"$TERM\" \"${COLORTERM-unset}\" \"${XPC_FLAGS-unset}\"",
                                 std::nullopt, 30000);
  const Environment env = shellEnvironment(false);
  EXPECT_EQ(r.stdoutText, env.at("PATH") + "|" + homeQ() + "|vt100|unset|unset");
  EXPECT_TRUE(env.at("PATH").startsWith(homeQ() + "/.local/bin:"));
}

TEST_F(LocalCommand, LargeInputAndBothOutputsAtOnceArriveWhole) {
  // Input and both outputs each exceed what a pipe holds, so serving them one after another would
  // deadlock. The script keeps its input on descriptor 3 because sh gives background commands the
  // null device, and wait puts the echoed input before the run of "o".
  QByteArray input(1 << 20, 'i');
  // Puts a digit at the start of each 4096-byte block: "0" at offset 0, "1" at 4096, and "0" again
  // at 40960. A lost or shifted block then breaks the comparison.
  for (int i = 0; i < input.size(); i += 4096) input[i] = char('0' + (i / 4096) % 10);
  // cat echoes the input while the other half of the shell floods the error output.
  ExecResult r = runLocalCommand("exec 3<&0; cat <&3 & head -c 4194304 /dev/zero | tr '\\0' e >&2; wait; head -c 4194304 /dev/zero | tr '\\0' o",
                                 input, 60000);
  EXPECT_EQ(r.exitCode, 0);
  // The slices below split the text at the input's size, so a wrong total ends the test here.
  ASSERT_EQ(r.stdoutText.size(), input.size() + 4194304);
  EXPECT_EQ(r.stdoutText.left(input.size()).toLatin1(), input);
  EXPECT_EQ(r.stdoutText.mid(input.size()).count('o'), 4194304);
  EXPECT_EQ(r.stderrText.size(), 4194304);
  EXPECT_EQ(r.stderrText.count('e'), 4194304);
}

TEST_F(LocalCommand, InputTheChildDoesNotReadIsDropped) {
  // The shell closes its input while up to 4 MiB are still to be sent. The unsent rest must
  // neither fail the call nor hold it up until the limit.
  ExecResult r = runLocalCommand("exec 0<&-; echo closed", QByteArray(4 << 20, 'x'), 30000);
  EXPECT_EQ(r.stdoutText, "closed\n");
  EXPECT_EQ(r.exitCode, 0);
}

TEST_F(LocalCommand, TheLimitGivesTheTimeoutFailureAndEndsEverything) {
  struct Case {
    const char* name;
    std::string script;
  };
  const std::string pids = home.file("pids");
  // The scripts share one pid file and append to it, giving one, two and one pids. In the second
  // case sleep inherits the ignored SIGTERM, so asking politely is not enough to end either
  // process.
  const Case cases[] = {
      {"sleeps", "echo $$ >> " + pids + "; echo partial; sleep 60"},
      {"ignores TERM", "trap '' TERM; echo $$ >> " + pids + "; sleep 60 & echo $! >> " + pids + "; wait"},
      // the shell is gone, but a background child keeps the output open
      {"leaves a holder", "sleep 60 & echo $! >> " + pids + "; exit 0"},
  };
  for (const Case& c : cases) {
    try {
      // Long enough for a loaded machine to start the shell and record its pids.
      runLocalCommand(QString::fromStdString(c.script), std::nullopt, 1500);
      // A time-out has to be thrown. Returning a result, even with the partial output, counts as a
      // failure.
      ADD_FAILURE() << c.name << ": no time-out";
    } catch (const VLError& e) {
      EXPECT_EQ(e.code(), "timeout") << c.name;
      EXPECT_EQ(e.message(), "The command took too long.") << c.name;
    }
  }
  // Checked after the loop, so the background children must be gone as well as the shells that
  // started them.
  expectAllEnded(pids);
}

TEST_F(LocalCommand, ALaunchFailureIsTheProcessFacilitysError) {
  ::setenv("HOME", (home.path() + "/gone").c_str(), 1);  // the working folder does not exist
  // The launch error leaves the call as an exception and is not turned into an exit code such as
  // 127.
  EXPECT_THROW(runLocalCommand("true", std::nullopt, 30000), LaunchError);
}

TEST_F(LocalCommand, ThisComputersExecRunsLocallyAndKeepsEmptyInputApart) {
  auto local = SSHConnection::makeLocal();
  // $$ is the shell's own pid, so the link names what the shell received as its input.
  auto absent = bridgetest::run(local->exec("readlink /proc/$$/fd/0"));
  ASSERT_TRUE(absent.value) << absent.errorText();
  EXPECT_EQ(absent.value->stdoutText, "/dev/null\n");
  // A default QByteArray is still a value inside the optional, so it counts as empty input and
  // gets a pipe. The link reads like "pipe:[12345]" with a changing number, hence the cut to five
  // characters.
  auto empty = bridgetest::run(local->exec("readlink /proc/$$/fd/0 | cut -c1-5", QByteArray(), 5000));
  ASSERT_TRUE(empty.value) << empty.errorText();
  EXPECT_EQ(empty.value->stdoutText, "pipe:\n");
  // The limit of 100 ms is far below the 30 s sleep, and the time-out arrives as the error of the
  // asynchronous call.
  auto late = bridgetest::run(local->exec("sleep 30", std::nullopt, 100));
  auto e = late.vlError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), "timeout");
}

}  // namespace

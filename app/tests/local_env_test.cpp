// The environment of local shells and commands: search path, scrubbing, the login-shell probe.
#include <signal.h>
#include <unistd.h>

#include <QFile>

#include <cstdlib>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bridge/LocalEnv.h"
#include "process.h"

using namespace vl::app;

namespace {

// Each test gets its own home folder and a fresh search-path cache.
class LocalEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    detail::resetSearchPathCache();
  }
  // Also clears the path probed under this home, so that it does not reach a later test in the
  // same process.
  void TearDown() override { detail::resetSearchPathCache(); }

  QString homeQ() const { return QString::fromStdString(home.path()); }
  // A stand-in login shell: a script that ignores its arguments and runs `body`.
  QString shellScript(const std::string& name, const std::string& body) {
    // Mode 0755 matters, because the file is started as a program through its first line.
    const std::string path = home.file(name);
    vltest::writeFile(path, "#!/bin/sh\n" + body + "\n", 0755);
    return QString::fromStdString(path);
  }
  // Tests that steer the login path through .bash_profile only work when the login shell is bash,
  // and they skip otherwise.
  bool bashIsTheUserShell() const { return userShellPath().endsWith("/bash"); }

  vltest::TempDir home{"vl-localenv"};
};

TEST_F(LocalEnv, TheShellIsThePasswdEntrysOnlyWhenItCanRunElseBashElseSh) {
  const QString runnable = shellScript("runs", "true");
  // The same kind of script as the runnable one, but without execute permission, so that
  // permission decides the case.
  const std::string plain = home.file("plain");
  vltest::writeFile(plain, "#!/bin/sh\ntrue\n", 0644);
  const QString fallback = ::access("/bin/bash", X_OK) == 0 ? QString("/bin/bash") : QString("/bin/sh");
  struct Case {
    const char* name;
    QString entry;
    QString expected;
  };
  // A folder normally carries execute permission too, so testing that permission alone would
  // accept it as a shell.
  const Case cases[] = {
      {"executable", runnable, runnable},
      {"missing", homeQ() + "/no-such-shell", fallback},
      {"not executable", QString::fromStdString(plain), fallback},
      {"a folder", homeQ(), fallback},
      {"no entry", QString(), fallback},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::shellChoice(c.entry), c.expected) << c.name;
}

TEST_F(LocalEnv, SearchPathPutsMissingCandidatesInFrontOfTheLoginPath) {
  // The composition works on text alone, so this folder need not exist.
  const QString h = "/home/ann";
  struct Case {
    std::optional<QString> login;
    QString expected;
  };
  // The candidates keep a fixed order: the home's .local/bin, the two Homebrew folders, then
  // /usr/local/bin. In the first case /usr/local/bin is already in the login path, so only the
  // other three go in front. Without a login path, all four precede a built-in default.
  const Case cases[] = {
      {"/usr/local/bin:/usr/bin:/bin", "/home/ann/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin"},
      // empty pieces vanish; a candidate already there keeps its place
      {"/opt/homebrew/bin:/usr/bin::/bin:",
       "/home/ann/.local/bin:/opt/homebrew/sbin:/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin"},
      // duplicates inside the login path stay
      {"/usr/bin:/usr/bin", "/home/ann/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/usr/bin"},
      // no normalisation: a trailing "/" is another folder
      {"/usr/local/bin/:/bin", "/home/ann/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/bin/:/bin"},
      {"/home/ann/.local/bin:/bin", "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/home/ann/.local/bin:/bin"},
      {std::nullopt, "/home/ann/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::composeSearchPath(c.login, h), c.expected) << c.login.value_or("(none)").toStdString();
}

TEST_F(LocalEnv, LoginProbeTakesTheWholeOutputWhenItHoldsASlash) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<QString> expected;
  };
  // A slash anywhere makes the output count as a path, so a greeting printed before it stays in
  // the result. The newline at the very end is removed, while those inside remain. Output without
  // a slash gives no path at all.
  const Case cases[] = {
      {"plain", "printf '%s' /a/bin:/b/bin", "/a/bin:/b/bin"},
      {"greeting", "printf 'Welcome back\\n\\n'; printf '%s\\n' /g/bin:/usr/bin", "Welcome back\n\n/g/bin:/usr/bin"},
      {"empty", "exit 0", std::nullopt},
      {"noslash", "printf 'hello there\\n'", std::nullopt},
      {"invalid", "printf '\\377/x/bin'", QString(QChar(0xFFFD)) + "/x/bin"},
  };
  for (const Case& c : cases) {
    auto got = detail::probeLoginPath(shellScript(c.name, c.body), homeQ(), std::chrono::seconds(30));
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // It runs in the home folder with the login flags.
  auto args = detail::probeLoginPath(shellScript("args", "printf '%s|%s|%s|%s' \"$1\" \"$2\" \"$3\" \"$(pwd)\""), homeQ(),
                                     std::chrono::seconds(30));
  EXPECT_EQ(args, QString("-l|-c|printf '%s' \"$PATH\"|") + homeQ());
  // A shell that cannot be started gives no path and throws nothing, so callers can fall back to
  // the default.
  EXPECT_EQ(detail::probeLoginPath(homeQ() + "/missing-shell", homeQ(), std::chrono::seconds(30)), std::nullopt);
}

TEST_F(LocalEnv, LoginProbeEndsAtItsLimitEvenWhenTheShellIgnoresTermOrLeavesAChildOnItsOutput) {
  const std::string pids = home.file("pids");
  // The limit leaves a loaded machine time to start the shell and let it print.
  const auto limit = std::chrono::milliseconds(1500);
  // Ignores SIGTERM and never prints: the fallback.
  auto stubborn = detail::probeLoginPath(
      shellScript("stubborn", "trap '' TERM; echo $$ >> " + pids + "; sleep 60 & echo $! >> " + pids + "; wait"),
      homeQ(), limit);
  // Running out of time is not an error for the probe. Nothing was printed, so there is simply no
  // path.
  EXPECT_EQ(stubborn, std::nullopt);
  // Prints its path, then a background child keeps the output open: what came is taken.
  auto holder = detail::probeLoginPath(
      shellScript("holder", "printf '%s' /h/bin; sleep 60 & echo $! >> " + pids), homeQ(), limit);
  // Here the limit passes as well, but output that came before it is used, unlike a local command,
  // which throws at its limit.
  EXPECT_EQ(holder, QString("/h/bin"));
  // Nothing it started is left running.
  for (const QString& p : QString::fromStdString(vltest::readFile(pids)).split('\n', Qt::SkipEmptyParts)) {
    const pid_t pid = p.toInt();
    // Polls, because a killed process may take a moment to leave /proc or become a zombie.
    EXPECT_TRUE(bridgetest::spinUntil([&] {
      const std::string stat = vltest::readFile("/proc/" + std::to_string(pid) + "/stat");
      return stat.empty() || stat.find(") Z") != std::string::npos;
    })) << "process " << pid << " still runs";
  }
}

TEST_F(LocalEnv, ShellEnvironmentIsCleanedAndCachesTheLoginPathOnce) {
  if (!bashIsTheUserShell()) GTEST_SKIP() << "the user's shell is not bash";
  // The greeting goes to the same output as the path, so it ends up inside the search path.
  vltest::writeFile(home.file(".bash_profile"), "echo 'Hi from the profile'\nPATH=/first/bin:/usr/bin\n");
  ::setenv("__CFBundleIdentifier", "x", 1);
  ::setenv("XPC_SERVICE_NAME", "x", 1);
  ::setenv("XPC_FLAGS", "x", 1);
  ::setenv("APP_SANDBOX_CONTAINER_ID", "", 1);
  ::setenv("DESKTOP_STARTUP_ID", "launcher", 1);
  ::setenv("__cf_x", "kept", 1);
  ::setenv("TERM", "dumb", 1);
  ::unsetenv("COLORTERM");
  ::unsetenv("LANG");

  // The first call after the reset runs the login shell, and the later calls in this test reuse
  // its answer.
  Environment plain = shellEnvironment(false);
  // The path is split only at colons, so the greeting, its newline and /first/bin form one piece.
  // None of the four candidates is in the login path, so all of them stand in front.
  const QString path = homeQ() + "/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:Hi from the profile\n/first/bin:/usr/bin";
  EXPECT_EQ(plain["PATH"], path);
  // count() tells a removed variable from an empty one, which matters for
  // APP_SANDBOX_CONTAINER_ID, set to an empty text above.
  for (const char* gone : {"__CFBundleIdentifier", "XPC_SERVICE_NAME", "XPC_FLAGS", "APP_SANDBOX_CONTAINER_ID", "DESKTOP_STARTUP_ID"})
    EXPECT_EQ(plain.count(gone), 0u) << gone;
  // A name that merely resembles a removed one stays.
  EXPECT_EQ(plain["__cf_x"], "kept");
  EXPECT_EQ(plain["HOME"], homeQ());
  EXPECT_EQ(plain["USER"], userName());
  EXPECT_EQ(plain["LOGNAME"], userName());
  EXPECT_EQ(plain["SHELL"], userShellPath());
  // The default is filled in because LANG was unset above.
  EXPECT_EQ(plain["LANG"], "en_US.UTF-8");
  EXPECT_EQ(plain["TERM"], "dumb");
  EXPECT_EQ(plain.count("COLORTERM"), 0u);

  // For a terminal the inherited "dumb" is replaced and COLORTERM is added, while the cached login
  // path serves both kinds.
  Environment term = shellEnvironment(true);
  EXPECT_EQ(term["TERM"], "xterm-256color");
  EXPECT_EQ(term["COLORTERM"], "truecolor");

  // An inherited LANG stays, also an empty one; the profile is read only once.
  ::setenv("LANG", "", 1);
  // Changes the profile after the path was cached. A second probe would bring /second/bin into the
  // result.
  vltest::writeFile(home.file(".bash_profile"), "PATH=/second/bin\n");
  Environment again = shellEnvironment(false);
  EXPECT_EQ(again["LANG"], "");
  EXPECT_EQ(again["PATH"], path);

  // The list holds one NAME=value entry for each variable, so its size must equal the map's.
  QStringList list = environmentList(again);
  EXPECT_EQ(list.size(), static_cast<qsizetype>(again.size()));
  EXPECT_TRUE(list.contains("HOME=" + homeQ()));
}

TEST_F(LocalEnv, ALoginShellWithoutAPathGivesTheDefaultAndThatIsCachedToo) {
  if (!bashIsTheUserShell()) GTEST_SKIP() << "the user's shell is not bash";
  // This value has no slash, so the probe treats the output as no path. The shell can still print
  // it, because printf is built into bash.
  vltest::writeFile(home.file(".bash_profile"), "PATH=nothing-here\n");
  const QString fallback = homeQ() + "/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  EXPECT_EQ(shellEnvironment(false)["PATH"], fallback);
  vltest::writeFile(home.file(".bash_profile"), "PATH=/now/bin\n");
  // The failed probe is remembered too: the corrected profile is not read, even though this call
  // asks for the terminal variant.
  EXPECT_EQ(shellEnvironment(true)["PATH"], fallback);
}

TEST_F(LocalEnv, HomeFolderIsAnAbsoluteHomeElseThePasswdEntry) {
  EXPECT_EQ(homeFolder(), homeQ());
  ::setenv("HOME", "relative/home", 1);
  // A relative HOME is passed over, since it would depend on the current folder.
  const QString fromPasswd = homeFolder();
  EXPECT_TRUE(fromPasswd.startsWith('/'));
  ::unsetenv("HOME");
  // An unset HOME must lead to the same entry as the relative one did.
  EXPECT_EQ(homeFolder(), fromPasswd);
  const QString shell = userShellPath();
  EXPECT_TRUE(shell.startsWith('/'));
  // Whatever the passwd entry says, the chosen shell must be one that this user can run.
  EXPECT_EQ(::access(shell.toLocal8Bit().constData(), X_OK), 0);
}

TEST_F(LocalEnv, SandboxMarkersMeanInside) {
  // This file marks a sandbox by itself and cannot be cleared like a variable, so the outside case
  // could not be tested.
  if (::access("/.flatpak-info", F_OK) == 0) GTEST_SKIP() << "running inside Flatpak";
  // Clears markers inherited from the environment of the test run, which would spoil the check
  // that follows.
  for (const char* v : {"APP_SANDBOX_CONTAINER_ID", "FLATPAK_ID", "SNAP"}) ::unsetenv(v);
  EXPECT_TRUE(isOutsideSandbox());
  // Each marker is set alone and removed again, which proves that any one of the three is enough.
  for (const char* v : {"APP_SANDBOX_CONTAINER_ID", "FLATPAK_ID", "SNAP"}) {
    ::setenv(v, "", 1);  // the value does not matter
    EXPECT_FALSE(isOutsideSandbox()) << v;
    ::unsetenv(v);
  }
}

}  // namespace

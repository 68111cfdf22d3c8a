// The runners for outside programs and the small text helpers built on them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "checks.h"
#include "fsgit.h"
#include "programs.h"
#include "project_fixture.h"

using fixture::Home;
using fixture::processEnded;
using fixture::writeFile;
using std::chrono::seconds;
namespace fs = std::filesystem;

TEST(Quiet, FixedEnvironmentWinsOverInheritedValues) {
  Home h;
  // quiet starts programs from this process's environment, so the fixture's variables have to be
  // set here first.
  h.apply();
  setenv("GIT_PAGER", "less", 1);
  setenv("NO_COLOR", "0", 1);
  setenv("VL_KEEP_ME", "kept", 1);
  auto r = vlhost::quiet("", seconds(20), "/usr/bin/env", {});
  ASSERT_FALSE(r.error) << *r.error;
  // Counts the entries per name, since a plain map of values would hide a variable that is handed
  // over twice.
  std::map<std::string, int> seen;
  std::map<std::string, std::string> value;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first equals sign: the value of GIT_SSH_COMMAND contains another one, in
    // BatchMode=yes, that belongs to the value.
    auto eq = line.find('=');
    seen[line.substr(0, eq)]++;
    value[line.substr(0, eq)] = line.substr(eq + 1);
  }
  std::map<std::string, std::string> want = {
      {"GIT_PAGER", "cat"},       {"GIT_TERMINAL_PROMPT", "0"}, {"GH_PROMPT_DISABLED", "1"},
      {"GH_NO_UPDATE_NOTIFIER", "1"}, {"GIT_ASKPASS", "true"},  {"SSH_ASKPASS", "true"},
      {"GIT_SSH_COMMAND", "ssh -o BatchMode=yes"}, {"NO_COLOR", "1"}, {"VL_KEEP_ME", "kept"},
  };
  for (const auto& [k, v] : want) {
    EXPECT_EQ(seen[k], 1) << k;  // one entry, so every reader of the environment sees ours
    EXPECT_EQ(value[k], v) << k;
  }
  // The environment is shared by the tests of this process, so the values set above must not stay
  // behind.
  unsetenv("GIT_PAGER");
  unsetenv("NO_COLOR");
  unsetenv("VL_KEEP_ME");
}

TEST(Quiet, OutputFolderStatusesAndInvalidUTF8) {
  Home h;
  h.apply();
  // Standard output and error arrive as one text, trimmed at both ends. A run of invalid bytes
  // shrinks to a single '?': the three bytes before the first bar give one, while the valid pair
  // after it is kept. A failing script still hands over what it printed, and pwd shows that the
  // first argument is the working folder.
  struct Case {
    std::string script;
    std::string output;
    bool fails;
  } cases[] = {
      {"echo '  out'; echo err >&2; echo; echo", "out\nerr", false},
      {"printf 'a\\377b'", "a?b", false},
      {"printf '\\377\\376\\375|\\303\\251|\\342\\202|\\355\\240\\200|\\300\\257'", "?|\xc3\xa9|?|?|?", false},
      {"echo partial; exit 3", "partial", true},
      {"pwd", h.home, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = vlhost::quiet(h.home, seconds(20), "/bin/sh", {"-c", c.script});
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.error.has_value(), c.fails);
    EXPECT_FALSE(r.timedOut);
  }
  auto missing = vlhost::quiet("", seconds(5), "no-such-program-here", {});
  EXPECT_TRUE(missing.error.has_value());
  // /bin/true itself cannot fail, so the error must come from the folder that does not exist.
  auto badDir = vlhost::quiet(h.root + "/missing", seconds(5), "/bin/true", {});
  EXPECT_TRUE(badDir.error.has_value());
  // stdin is the null device: a reader gets end of input instead of waiting
  auto in = vlhost::quiet("", seconds(20), "/bin/sh", {"-c", "read x; echo \"rc=$?\""});
  EXPECT_EQ(in.output, "rc=1");
}

TEST(Quiet, StoppedAtTheLimitWithItsWholeProcessGroup) {
  Home h;
  h.apply();
  // The shell writes the two process numbers in a fixed order, first the one that stays in the
  // group, then the one started by setsid.
  std::string pidFile = h.root + "/pids";
  // the child, a grandchild in its group, and one that left the group but keeps the pipe open
  auto r = vlhost::quiet("", seconds(1), "/bin/sh",
                         {"-c", "echo noise; sleep 300 & echo $! > '" + pidFile + "'; setsid sleep 300 & echo $! >> '" +
                                    pidFile + "'; wait"});
  // The escaped process holds the pipe open for 300 seconds, so a runner that waited for end of
  // output would not be back after one.
  EXPECT_TRUE(r.timedOut);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(*r.error, vlhost::kTookTooLong);
  // What was printed before the stop is dropped, and lastLines falls back to the error text, so
  // "noise" does not reach the user.
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(vlhost::lastLines(r, 4), vlhost::kTookTooLong);

  std::istringstream pids(fixture::readFile(pidFile));
  pid_t inGroup = 0, escaped = 0;
  pids >> inGroup >> escaped;
  ASSERT_GT(inGroup, 0);
  EXPECT_TRUE(processEnded(inGroup));
  // escaped stays 0 when the file has no second number, and kill with 0 would signal the test's
  // own process group.
  if (escaped > 0) kill(escaped, SIGKILL);  // ours to clean up: it left the group on purpose
}

TEST(RunStdout, StoppedAtTheLimitWithItsWholeProcessGroup) {
  Home h;
  h.apply();
  std::string pidFile = h.root + "/pid";
  // a grandchild that ignores SIGTERM and keeps the output open
  auto r = vlhost::runStdout(
      "sh", {"-c", "sh -c 'trap \"\" TERM; exec sleep 300' & echo $! > '" + pidFile + "'; echo started; wait"},
      seconds(5));
  // A run that is cut off yields no value, although "started" had been printed.
  EXPECT_FALSE(r.has_value());
  std::istringstream pids(fixture::readFile(pidFile));
  pid_t grandchild = 0;
  pids >> grandchild;
  ASSERT_GT(grandchild, 0);
  // An ignored signal stays ignored across exec, so SIGTERM cannot end this sleep; it takes
  // SIGKILL to the group.
  EXPECT_TRUE(processEnded(grandchild));
  if (!processEnded(grandchild)) kill(grandchild, SIGKILL);
}

TEST(ProgramPath, RelativeAndEmptyPathEntriesAreNeverSearched) {
  Home h;
  h.apply();
  // programs of the looked-up names in the current folder and in a folder named relatively
  std::string marker = h.root + "/ran";
  // Whichever fake is run, it creates the marker file, so a single check shows whether any runner
  // picked one up.
  for (const std::string& dir : {h.root, h.root + "/rel"})
    for (const char* name : {"vlprog", "git"})
      writeFile(dir + "/" + name, "#!/bin/sh\ntouch '" + marker + "'\necho fake\n", 0755);
  std::string oldDir = fs::current_path();
  ASSERT_EQ(chdir(h.root.c_str()), 0);
  // An empty entry in PATH traditionally means the current folder. It can stand at the start, at
  // the end or between two colons, and each position is tried besides "rel" and ".".
  for (const char* path : {"rel:/usr/bin:/bin", ":/usr/bin:/bin", "/usr/bin:/bin:", "/usr/bin::/bin", ".:/usr/bin:/bin"}) {
    SCOPED_TRACE(path);
    vlhost_test::ScopedEnv p("PATH", std::string(path));
    EXPECT_EQ(vlhost::programPath("vlprog"), "");
    std::string git = vlhost::programPath("git");
    // Skipping a relative entry must not end the search: the real git further along is still
    // found.
    EXPECT_EQ(git.substr(0, 5), "/usr/") << git;
    // every runner goes through the one look-up
    EXPECT_TRUE(vlhost::quiet("", seconds(20), "vlprog", {}).error.has_value());
    EXPECT_FALSE(vlhost::runStdout("vlprog", {}, seconds(20)).has_value());
    EXPECT_TRUE(vlhost::runWithInput("vlprog", {}, "").error.has_value());
    auto g = vlhost::gitRun(h.root, {"--version"});
    EXPECT_EQ(g.output.rfind("git version", 0), 0u) << g.output;
    EXPECT_FALSE(fs::exists(marker));
  }
  {
    // The same folder given as an absolute path is searched, so it was the relative form that
    // ruled it out. This block has to follow the loop, because running the fake creates the
    // marker.
    vlhost_test::ScopedEnv p("PATH", h.root + "/rel:/usr/bin:/bin");
    EXPECT_EQ(vlhost::programPath("vlprog"), h.root + "/rel/vlprog");
    EXPECT_EQ(vlhost::quiet("", seconds(20), "vlprog", {}).output, "fake");
  }
  EXPECT_EQ(vlhost::programPath(""), "");
  EXPECT_EQ(vlhost::programPath("/bin/sh"), "/bin/sh");  // the caller's own path, as given
  // The working folder belongs to the whole process; without this step later tests would start in
  // a folder that has been deleted with the fixture.
  ASSERT_EQ(chdir(oldDir.c_str()), 0);
}

TEST(Quiet, ManyRunsAtOnceFromThreads) {
  std::vector<std::thread> ts;
  // Sized before the threads start, so that each one writes its own element and nothing is moved
  // meanwhile. Output that strayed between runs would show as a wrong number.
  std::vector<std::string> outs(16);
  for (int i = 0; i < 16; i++)
    ts.emplace_back([&, i] { outs[i] = vlhost::quiet("", seconds(30), "/bin/echo", {std::to_string(i)}).output; });
  for (auto& t : ts) t.join();
  for (int i = 0; i < 16; i++) EXPECT_EQ(outs[i], std::to_string(i));
}

TEST(LastLines, KeepsTheLastN) {
  // The empty piece after a final newline counts as a line: for "a\nb\n" and 2 the result is
  // "b\n", not both letters.
  struct Case {
    std::string text;
    int n;
    std::string want;
  } cases[] = {
      {"a\nb\nc\nd\ne", 4, "b\nc\nd\ne"}, {"a\nb", 4, "a\nb"}, {"", 3, ""},
      {"a\nb\n", 2, "b\n"},              {"one", 1, "one"},   {"x\ny\nz", 1, "z"},
  };
  for (const auto& c : cases) EXPECT_EQ(vlhost::lastLines(c.text, c.n), c.want) << c.text;
  // While there is output, the lines come from it and not from the error text.
  vlhost::RunResult failed{"l1\nl2\nl3", std::string("exit status 1"), false, 1};
  EXPECT_EQ(vlhost::lastLines(failed, 2), "l2\nl3");
}

TEST(SlugOf, GitHubRemotesInEveryForm) {
  // Blanks around the address, extra separators after the host and a final .git are dropped, and
  // the letter case is kept. Just the first two path parts count, so .../owner/name/tree/main
  // gives owner/name. Another host or a missing second part gives an empty result.
  struct Case {
    const char* remote;
    const char* slug;
  } cases[] = {
      {"https://github.com/Owner/Name.git", "Owner/Name"},
      {"  https://github.com/owner/name  \n", "owner/name"},
      {"git@github.com:owner/name.git", "owner/name"},
      {"ssh://git@github.com/owner/name.git", "owner/name"},
      {"https://github.com//owner/name/tree/main", "owner/name"},
      {"git@github.com::/owner/repo.git", "owner/repo"},
      {"https://github.com/owner", ""},
      {"https://gitlab.com/owner/name.git", ""},
      {"", ""},
      {"/srv/git/project.git", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vlhost::slugOf(c.remote), c.slug) << c.remote;
}

TEST(FindGH, PathFirstThenTheUsualPlaces) {
  Home h;
  h.apply();
  std::string onPath = h.root + "/p";
  writeFile(onPath + "/gh", "#!/bin/sh\n", 0755);
  // This folder comes first on PATH, so a search that merely tested for existence would stop here.
  writeFile(h.root + "/q/gh", "#!/bin/sh\n", 0644);  // not executable: not taken
  setenv("PATH", (h.root + "/q:" + onPath).c_str(), 1);
  EXPECT_EQ(vlhost::findGH(), onPath + "/gh");

  setenv("PATH", (h.root + "/empty").c_str(), 1);
  bool systemGH = false;
  for (const char* p : {"/usr/bin/gh", "/usr/local/bin/gh", "/opt/homebrew/bin/gh", "/snap/bin/gh"})
    systemGH = systemGH || fs::exists(p);
  // A system-wide gh would be found before the home folders, so the remaining checks would prove
  // nothing on such a machine.
  if (systemGH) GTEST_SKIP() << "this machine has gh installed in a system folder";
  EXPECT_EQ(vlhost::findGH(), "");
  writeFile(h.home + "/bin/gh", "#!/bin/sh\n", 0755);
  EXPECT_EQ(vlhost::findGH(), h.home + "/bin/gh");
  // With both copies in place .local/bin wins over bin, so the files have to be created in this
  // order to see each place answer.
  writeFile(h.home + "/.local/bin/gh", "#!/bin/sh\n", 0755);
  EXPECT_EQ(vlhost::findGH(), h.home + "/.local/bin/gh");
}

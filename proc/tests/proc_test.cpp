// The process library with real children: how runs end, the whole-group stop at the limit,
// the streams a child gets, the search path and the environment merge.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "vlproc/child.h"
#include "vlproc/run.h"
#include "vlproc/search.h"
#include "wait.h"

using namespace vl::proc;
using namespace std::chrono_literals;

namespace {

// Children get no pidfd while it lives, as where a seccomp filter or an old kernel refuses them.
struct PidfdRefused {
  explicit PidfdRefused(bool on) { detail::setPidfdRefused(on); }
  ~PidfdRefused() { detail::setPidfdRefused(false); }
};

Spec shell(const std::string& script) {
  Spec s;
  s.path = "/bin/sh";
  s.argv = {"sh", "-c", script};
  return s;
}

// Gone, or a zombie nobody has reaped yet (it runs no more).
bool processGone(pid_t pid) {
  const std::string stat = vltest::readFile("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || stat.find(") Z") != std::string::npos;
}

struct RunCase {
  const char* name;
  std::string script;
  std::string input;
  Spec::Stream err;
  RunLimits limits;
  bool signaled;
  int64_t code;  // exit status, or the signal's number
  std::string out;
  std::string errOut;
  size_t outTotal;
  bool timedOut;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

std::string bigText() {
  std::string s;
  for (int i = 0; s.size() < (1u << 20); ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

std::vector<RunCase> runCases() {
  const std::string big = bigText();
  RunLimits none;
  RunLimits keep10;
  keep10.keepOut = 10;
  RunLimits quiet;  // a daemon left holding the output does not hold the run
  quiet.limit = 60s;
  quiet.quietAfterEnd = 100ms;
  return {
      {"ExitStatus", "echo out; echo err >&2; exit 3", "", Spec::Stream::pipe, none, false, 3, "out\n", "err\n", 4, false},
      {"Signal", "kill -TERM $$", "", Spec::Stream::pipe, none, true, SIGTERM, "", "", 0, false},
      // More than a pipe holds both ways: feeding and reading must go together.
      {"InputFedWhileOutputIsRead", "cat; cat /dev/null >&2", big, Spec::Stream::pipe, none, false, 0, big, "",
       big.size(), false},
      {"InputTheChildDoesNotRead", "exit 0", big, Spec::Stream::pipe, none, false, 0, "", "", 0, false},
      {"ErrorIntoOutput", "echo a; echo b >&2; echo c", "", Spec::Stream::sameAsOut, none, false, 0, "a\nb\nc\n", "",
       6, false},
      {"OutputKeptUpToItsLimit", "head -c 100000 /dev/zero", "", Spec::Stream::pipe, keep10, false, 0,
       std::string(10, '\0'), "", 100000, false},
      {"DaemonLeftHoldingTheOutput", "echo started; sleep 600 & exit 5", "", Spec::Stream::nullDevice, quiet, false, 5,
       "started\n", "", 8, false},
  };
}

class Run : public ::testing::TestWithParam<std::tuple<RunCase, bool>> {};

TEST_P(Run, EndsAsTheChildDid) {
  const auto& [c, refused] = GetParam();
  PidfdRefused seam(refused);
  Spec spec = shell(c.script);
  spec.in = c.input.empty() ? Spec::Stream::nullDevice : Spec::Stream::pipe;
  spec.err = c.err;
  Child child = Child::launch(spec);
  EXPECT_EQ(child.pidFd() < 0, refused);
  RunResult r = runBounded(child, c.input, c.limits);
  child.signalGroup(SIGKILL);  // whatever it left behind
  EXPECT_TRUE(child.reaped());
  EXPECT_EQ(WIFSIGNALED(r.status), c.signaled);
  EXPECT_EQ(terminationCode(r.status), c.code);
  EXPECT_EQ(r.out.size(), c.out.size());
  EXPECT_TRUE(r.out == c.out) << r.out.substr(0, 200);
  EXPECT_EQ(r.err, c.errOut);
  EXPECT_EQ(r.outTotal, c.outTotal);
  EXPECT_EQ(r.timedOut, c.timedOut);
}

INSTANTIATE_TEST_SUITE_P(Cases, Run, ::testing::Combine(::testing::ValuesIn(runCases()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_NoPidfd" : "");
                         });

// At the limit the whole group goes: also a grandchild that ignores SIGTERM and holds the
// output open after its parent has gone.
class Limit : public ::testing::TestWithParam<std::tuple<std::chrono::milliseconds, bool>> {};

TEST_P(Limit, StopsTheWholeGroup) {
  const auto& [grace, refused] = GetParam();
  PidfdRefused seam(refused);
  Child child = Child::launch(shell("sh -c 'trap \"\" TERM; echo $$; exec sleep 600' & exec sleep 600"));
  RunLimits limits;
  limits.limit = 2s;
  limits.killGrace = grace;
  RunResult r = runBounded(child, "", limits);
  EXPECT_TRUE(r.timedOut);
  EXPECT_TRUE(child.reaped());
  EXPECT_TRUE(WIFSIGNALED(r.status));
  const pid_t grandchild = static_cast<pid_t>(std::atoi(r.out.c_str()));
  ASSERT_GT(grandchild, 0) << r.out;
  EXPECT_EVENTUALLY(processGone(grandchild));
}

INSTANTIATE_TEST_SUITE_P(Cases, Limit, ::testing::Combine(::testing::Values(500ms, 0ms), ::testing::Bool()),
                         [](const auto& info) {
                           return (std::get<0>(info.param).count() ? std::string("TermThenKill") : "KillAtOnce") +
                                  (std::get<1>(info.param) ? "_NoPidfd" : "");
                         });

TEST(Launch, AMissingProgramIsALaunchError) {
  Spec spec;
  spec.path = "/nonexistent/program";
  spec.argv = {"program"};
  try {
    Child::launch(spec);
    ADD_FAILURE() << "launched";
  } catch (const LaunchError& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
    EXPECT_EQ(e.step(), LaunchError::Step::spawn);
  }
}

// Given descriptors are read before any standard stream is replaced: an error stream sent
// to our standard output still reaches it when the child's output is a pipe.
TEST(Launch, GivenDescriptorsAndFolder) {
  vltest::TempDir dir;
  const std::string log = dir.file("log");
  int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(logFd, 0);
  Spec spec = shell("pwd; echo to-err >&2");
  spec.cwd = dir.path();
  spec.err = Spec::Stream::descriptor;
  spec.errFd = 1;
  const int saved = ::dup(1);
  ::dup2(logFd, 1);
  Child child = Child::launch(spec);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(logFd);
  RunResult r = runBounded(child, "", {});
  EXPECT_EQ(r.out, dir.path() + "\n");
  EXPECT_EQ(vltest::readFile(log), "to-err\n");
}

TEST(Child, OneNeitherReapedNorReleasedGoesWithItsGroup) {
  pid_t kept, killed, grandchild;
  {
    Child released = Child::launch(shell("exec sleep 600"));
    kept = released.pid();
    EXPECT_EQ(released.release(), kept);
    Child child = Child::launch(shell("sleep 600 & echo $!; exec sleep 600"));
    killed = child.pid();
    std::string line;
    char c;
    while (::read(child.outFd(), &c, 1) == 1 && c != '\n') line += c;
    grandchild = static_cast<pid_t>(std::atoi(line.c_str()));
    ASSERT_GT(grandchild, 0);
  }
  EXPECT_TRUE(processGone(killed));
  EXPECT_EVENTUALLY(processGone(grandchild));
  EXPECT_FALSE(processGone(kept));
  ::kill(kept, SIGKILL);
  Child::adopt(kept).reap();
}

TEST(FindExecutable, OnlyAbsoluteEntriesAreSearched) {
  vltest::TempDir dir;
  for (const char* sub : {"/bin", "/other", "/plain", "/folder", "/folder/tool"}) ::mkdir((dir.path() + sub).c_str(), 0700);
  for (const char* f : {"/tool", "/bin/tool", "/other/tool"}) vltest::writeFile(dir.path() + f, "#!/bin/sh\n", 0700);
  vltest::writeFile(dir.path() + "/plain/tool", "#!/bin/sh\n", 0600);  // not executable
  const std::string bin = dir.path() + "/bin", other = dir.path() + "/other";
  struct Case {
    std::string name, path, want;
  };
  const std::vector<Case> cases = {
      {"tool", bin, bin + "/tool"},
      {"tool", bin + "/", bin + "/tool"},
      {"tool", "::" + other + ":" + bin, other + "/tool"},
      {"tool", dir.path() + "/plain:" + dir.path() + "/folder:" + bin, bin + "/tool"},
      // the current folder holds a "tool": none of these reach it
      {"tool", "", ""},
      {"tool", ".", ""},
      {"tool", ":", ""},
      {"tool", "bin", ""},
      {"tool", "./bin:.", ""},
      {"missing", bin, ""},
      {"", bin, ""},
      {"./tool", "", "./tool"},
      {"/no/such/tool", bin, "/no/such/tool"},
  };
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  for (const Case& c : cases) EXPECT_EQ(findExecutable(c.name, c.path), c.want) << c.name << " on '" << c.path << "'";
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

TEST(Environment, ChangesReplaceWhereTheyStandAddOrRemove) {
  using Env = std::vector<std::string>;
  struct Case {
    Env base, changes, want;
  };
  const std::vector<Case> cases = {
      {{"A=1", "B=2"}, {}, {"A=1", "B=2"}},
      {{"A=1", "B=2"}, {"A=9"}, {"A=9", "B=2"}},
      {{"A=1", "B=2", "A=3"}, {"A=9"}, {"A=9", "B=2"}},  // a lookup takes the first: no stale copy stays
      {{"A=1"}, {"C=3", "D="}, {"A=1", "C=3", "D="}},
      {{"A=1", "AB=2", "B=3"}, {"A"}, {"AB=2", "B=3"}},
      {{"A=1"}, {"B=1", "B=2"}, {"A=1", "B=2"}},
      {{"A=1"}, {"A=x=y"}, {"A=x=y"}},
      {{}, {"A"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(mergeEnvironment(c.base, c.changes), c.want);
}

}  // namespace

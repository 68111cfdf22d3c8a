// The self test of This Computer in the app program on the self-test bed, in a HOME with a
// space in its name whose ~/.local/bin holds sudo and apt-get stand-ins that refuse (so the
// health report never touches this machine's packages): the app installs its own packaged
// vlhost there. With the fake coding agent first on the login PATH the chat runs too.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "as_user.h"
#include "bed_environment.h"
#include "fake_claude.h"
#include "process.h"
#include "program_shims.h"
#include "selftest_bed.h"
#include "temp_dir.h"
#include "wait.h"

namespace {

namespace fs = std::filesystem;

using vltest::bed;

const std::vector<std::string> kChecks{"command", "stdin 200KB", "timeout", "helper",
                                       "terminal", "stream", "health", "files"};

using vltest::lines;

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The shell the first line names: the passwd entry's when it can run, else bash, else sh.
std::string expectedShell() {
  const passwd* pw = ::getpwuid(::getuid());
  struct stat st {};
  if (pw && pw->pw_shell && ::stat(pw->pw_shell, &st) == 0 && S_ISREG(st.st_mode) && ::access(pw->pw_shell, X_OK) == 0)
    return pw->pw_shell;
  return ::access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh";
}

std::string userName() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_name : "";
}

std::string madeFolder(const std::string& path) {
  fs::create_directories(path);
  return path;
}

// The processes whose command line names `folder` (the run's HOME): the installed vlhost
// and whatever it started from there.
std::vector<int> processesNaming(const std::string& folder) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (vltest::readFile(e.path().string() + "/cmdline").find(folder) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

class LocalSelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utsname u{};
    if (::uname(&u) != 0 || std::string(u.machine) != "x86_64") GTEST_SKIP() << "the packaged vlhost is amd64 only";
    if (!fs::exists(std::string(VL_BINARY_DIR) + "/dist/vlhost-linux-amd64.gz"))
      GTEST_SKIP() << "this build packages no vlhost (sanitizer builds)";
    if (vltest::run({"sh", "-c", "command -v claude"}).status == 0) GTEST_SKIP() << "a real claude is on the PATH";
    shims.add("sudo", {}, {"", "", 1, "", "sudo: a password is required\n"});
    shims.add("apt-get", {}, {"", "", 100, "", "E: Could not open lock file - open (13: Permission denied)\n"});
  }
  void TearDown() override {
    for (int pid : processesNaming(home.path())) ::kill(pid, SIGKILL);
    // The agent's supervisor and the fake agent, should the test's own stop have missed them.
    const std::string state = home.path() + "/.vlhost/agents/vl-local-selftest/state.json";
    const nlohmann::json j = nlohmann::json::parse(vltest::readFile(state), nullptr, false);
    if (j.is_object() && j.contains("pid") && j["pid"].is_number_integer()) {
      const int pid = j["pid"].get<int>();
      const std::string cmd = vltest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
      if (pid > 0 && cmd.find(std::string("agent\0supervise\0", 16)) != std::string::npos) ::kill(pid, SIGKILL);
    }
    if (fake) {
      for (const std::string& r : fake->runs()) {
        const nlohmann::json run = nlohmann::json::parse(r, nullptr, false);
        if (!run.is_object() || !run.contains("pid")) continue;
        const int pid = run["pid"].get<int>();
        const std::string cmd = vltest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmd.find("fake-claude") != std::string::npos) ::kill(pid, SIGKILL);
      }
    }
  }

  vltest::BedRun runTest(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    vltest::BedOptions options;
    options.limit = std::chrono::milliseconds(240000);
    env.push_back("HOME=" + home.path());
    options.env = env;
    std::vector<std::string> argv{"--selftest-local"};
    argv.insert(argv.end(), args.begin(), args.end());
    return bed->run(argv, options);
  }

  // The fake coding agent first on the login PATH, answering the one message with "pong".
  void withFakeAgent() {
    fake = std::make_unique<vltest::FakeClaude>(home.path());
    fake->script({
        R"({"init": true})",
        R"({"until": "user"})",
        R"({"out": {"type": "assistant", "session_id": "fake-session-0001", "message": {"role": "assistant", "content": [{"type": "text", "text": "Pong"}]}}})",
        R"({"out": {"type": "result", "subtype": "success", "session_id": "fake-session-0001", "result": "Pong"}})",
        R"({"serve": true})",
    });
  }

  // The four lines of a passing run (and the chat line), then its check lines and PASS.
  void expectPass(const vltest::BedRun& r, bool chat) {
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> got = lines(r.out);
    std::vector<std::string> checks = kChecks;
    if (chat) checks.push_back("chat");
    const size_t head = chat ? 5 : 4;
    ASSERT_EQ(got.size(), head + checks.size() + 1) << r.out << r.err;

    EXPECT_EQ(got[0], "sandboxed: false, shell: " + expectedShell());
    EXPECT_TRUE(startsWith(got[1], "exec: Linux | " + userName() + " | ")) << got[1];
    // The PATH's first entry is the one with the space, and the last output line ends in a
    // line feed.
    EXPECT_NE(got[1].find(" | " + home.path() + "/.local/bin | "), std::string::npos) << got[1];
    EXPECT_TRUE(endsWith(got[1], " | ")) << got[1];
    const std::string claude = chat ? ", claude: " : ", claude: not found, ";
    EXPECT_TRUE(startsWith(got[2], "helper true, claude: ")) << got[2];
    EXPECT_NE(got[2].find(claude), std::string::npos) << got[2];
    EXPECT_TRUE(endsWith(got[2], ", repos: 0")) << got[2];
    EXPECT_TRUE(startsWith(got[3], "health: ")) << got[3];
    EXPECT_NE((" " + got[3] + " ").find(" srv_disk="), std::string::npos) << got[3];
    if (chat) {
      EXPECT_TRUE(startsWith(got[4], "chat ready true replied true status ")) << got[4];
      EXPECT_NE(got[4].find(" items "), std::string::npos) << got[4];
      EXPECT_NE(got[4].find("assistant Pong"), std::string::npos) << got[4];
    }
    for (size_t i = 0; i < checks.size(); ++i) EXPECT_EQ(got[head + i], "ok   " + checks[i]);
    EXPECT_EQ(got.back(), "SELFTEST PASS");

    // The host agent stays installed; the work folder is gone.
    EXPECT_TRUE(fs::exists(home.path() + "/.local/bin/vlhost"));
    EXPECT_FALSE(fs::exists(r.tmpDir + "/vl-local-selftest"));
  }

  vltest::TempDir home{"vl local home"};
  vltest::ProgramShims shims{madeFolder(home.path() + "/.local/bin")};
  std::unique_ptr<vltest::FakeClaude> fake;
};

TEST_F(LocalSelfTest, EightChecksPassAndAgentWithoutTheCodingAgentChangesNothing) {
  expectPass(runTest({}), false);
  // Installed already: the second run checks the version and goes on.
  expectPass(runTest({"agent"}), false);
}

TEST_F(LocalSelfTest, WithAgentTheChatAnswersPongAndTheAgentIsStopped) {
  withFakeAgent();
  const vltest::BedRun r = runTest({"agent"});
  expectPass(r, true);
  // The conversation went to the fake once, and the supervisor stopped it.
  const std::vector<std::string> in = fake->stdinLines();
  ASSERT_FALSE(in.empty());
  EXPECT_NE(in.front().find("Reply with just the word pong. Do not use any tools."), std::string::npos) << in.front();
  const std::vector<std::string> runs = fake->runs();
  ASSERT_FALSE(runs.empty());
  const nlohmann::json last = nlohmann::json::parse(runs.back(), nullptr, false);
  ASSERT_TRUE(last.is_object() && last.contains("pid")) << runs.back();
  const std::string proc = "/proc/" + std::to_string(last["pid"].get<int>());
  EXPECT_EVENTUALLY(!fs::exists(proc) || vltest::readFile(proc + "/cmdline").find("fake-claude") == std::string::npos);
  // Nothing of the run is left: no supervisor, no stream on the agent.
  EXPECT_EVENTUALLY(processesNaming(home.path()).empty());
}

// Runs that end with an error before any check line.
TEST_F(LocalSelfTest, ASandboxOrAHostAgentThatCannotBeInstalledEndsWithAnErrorBeforeAnyCheck) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string uname;  // a stand-in that reports another system, or none
    std::string first;
    std::string error;  // "": any text
  };
  const Case cases[] = {
      {"sandboxed", {"FLATPAK_ID=org.example.Velmora"}, "", "sandboxed: true, shell: " + expectedShell(),
       "ERROR Not available in this version."},
      {"no build for the system", {}, "#!/bin/sh\necho 'Plan9 mips'\n", "sandboxed: false, shell: " + expectedShell(),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.uname.empty()) {
      shims.remove("uname");
    } else {
      vltest::writeFile(shims.dir() + "/uname", c.uname, 0755);
    }
    const vltest::BedRun r = runTest({}, c.env);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::vector<std::string> got = lines(r.out);
    ASSERT_GE(got.size(), 3u) << r.out;
    EXPECT_EQ(got.front(), c.first);
    const std::string& error = got[got.size() - 2];
    EXPECT_TRUE(startsWith(error, "ERROR ")) << r.out;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
    for (const std::string& line : got) {
      EXPECT_FALSE(startsWith(line, "ok   ") || startsWith(line, "FAIL ")) << line;
    }
    EXPECT_EQ(got.back(), "SELFTEST FAIL");
    EXPECT_FALSE(fs::exists(home.path() + "/.local/bin/vlhost"));
  }
}

}  // namespace

// The same runs for a user other than root: its own passwd entry, shell and folders.
TEST(LocalSelfTestAsTestUser, TheRunsPassForAnotherUserToo) {
  if (auto why = vltest::asUserSkipReason("vltest1")) GTEST_SKIP() << *why;
  const vltest::AsUserResult r = vltest::rerunAsUser("vltest1", "LocalSelfTest.*");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("[  SKIPPED ]"), std::string::npos) << r.output;
}

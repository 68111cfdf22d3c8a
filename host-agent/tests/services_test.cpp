// Failed services, disk space, agent CLI processes on a replaced executable, and
// the order of the server checks.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <set>
#include <thread>

#include "check_fixture.h"
#include "file_read.h"
#include "process.h"
#include "text.h"
#include "wait.h"

extern char** environ;

using vlhost::Check;

namespace {

class Services : public CheckSandbox {};

TEST_F(Services, FailedSystemThenUserUnits) {
  const std::string sys = "--failed --no-legend --plain";
  const std::string user = "--user --failed --no-legend --plain";
  struct Case {
    const char* name;
    std::optional<std::vector<vltest::ShimCase>> shim;  // nullopt: no systemctl
    Check want;
  };
  const std::vector<Case> cases = {
      {"eight units, user ones last",
       std::vector<vltest::ShimCase>{
           {sys, "a.service loaded failed failed A\nb.service loaded failed failed B\nc.mount loaded failed failed C\n"
                 "d.service loaded failed failed D\ne.socket loaded failed failed E\n0 loaded units listed.\n"},
           {user, "u1.service loaded failed failed U1\nu2.timer loaded failed failed U2\na.service x\n", 1}},
       {"srv_failed", "Services", "warn",
        "Stopped after an error: a.service, b.service, c.mount, d.service, e.socket, u1.service, and 2 more."}},
      {"no user manager",
       std::vector<vltest::ShimCase>{{sys, "x.service loaded failed failed X\n"},
                                     {user, "", 1, "", "Failed to connect to bus: No medium found\n"}},
       {"srv_failed", "Services", "warn", "Stopped after an error: x.service."}},
      {"nothing failed", std::vector<vltest::ShimCase>{{sys, ""}, {user, ""}},
       {"srv_failed", "Services", "ok", "None have failed."}},
      {"no systemctl", std::nullopt, {"srv_failed", "Services", "ok", "None have failed."}},
  };
  for (const auto& c : cases) {
    if (c.shim)
      shims->add("systemctl", *c.shim);
    else
      shims->remove("systemctl");
    EXPECT_EQ(vlhost::failedServices(), c.want) << c.name;
  }
}

TEST_F(Services, DiskRuleAtItsBoundaries) {
  const uint64_t MiB = 1 << 20;  // block size: 1024 blocks make one GB
  struct Case {
    uint64_t blocks, available, blockSize;
    const char* status;
    const char* detail;
    uint64_t freeBlocks = 0;  // 0: the same as available (no reserve)
  };
  const std::string fills = " Things start failing when it fills up.";
  const Case cases[] = {
      {5000, 4710, MiB, "warn", "6% used, 5 GB free. Things start failing when it fills up."},  // 4.6 GB
      {320000, 25600, MiB, "ok", "92% used, 25 GB free."},
      {194560, 19456, MiB, "warn", "90% used, 19 GB free. Things start failing when it fills up."},
      {176872, 19456, MiB, "ok", "89% used, 19 GB free."},
      {409600, 20480, MiB, "ok", "95% used, 20 GB free."},   // exactly 20 GB is not below 20
      {199680, 19968, MiB, "warn", "90% used, 20 GB free. Things start failing when it fills up."},  // 19.5 shows as 20
      {10240, 5120, MiB, "ok", "50% used, 5 GB free."},      // exactly 5 GB is not below 5
      {3, 1, uint64_t(1) << 35, "ok", "67% used, 32 GB free."},  // 66.7 % rounds up, as df does
      {3, 2, uint64_t(1) << 35, "ok", "34% used, 64 GB free."},
      // the superuser's reserve is neither used nor free, as df counts it
      {1000000, 950000, MiB, "ok", "0% used, 928 GB free.", 1000000},
      {66053021, 11605908, 4096, "ok", "54% used, 44 GB free.", 52574632},  // df: 54 %, not 83 %
      {1000, 0, MiB, "warn", "100% used, 0 GB free. Things start failing when it fills up.", 50},
  };
  for (const auto& c : cases) {
    const uint64_t freeBlocks = c.freeBlocks ? c.freeBlocks : c.available;
    auto got = vlhost::diskCheckFrom(vlhost::DiskStats{c.blocks, c.available, c.blockSize, freeBlocks});
    EXPECT_EQ(got, (Check{"srv_disk", "Disk space", c.status, c.detail})) << c.blocks << "/" << c.available;
  }
  const Check unknown{"srv_disk", "Disk space", "unknown", "Could not read."};
  EXPECT_EQ(vlhost::diskCheckFrom(std::nullopt), unknown);
  EXPECT_EQ(vlhost::diskCheckFrom(vlhost::DiskStats{0, 0, 4096}), unknown);
  auto real = vlhost::diskCheck();
  EXPECT_NE(real.status, "unknown");
  EXPECT_NE(real.detail.find("% used, "), std::string::npos);
}

// The home folder's file system as df reports it: the same percentage.
TEST_F(Services, DiskUseAgreesWithDf) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  // the sandbox's PATH holds only shims: df by the system's own
  const vltest::RunResult df = vltest::run({"/usr/bin/env", "PATH=/usr/bin:/bin", "df", "-P", home});
  ASSERT_EQ(df.status, 0) << df.err;
  const auto lines = vlhost::splitLines(df.out);
  ASSERT_GE(lines.size(), 2u) << df.out;
  const auto fields = vlhost::fieldsOf(lines[1]);
  ASSERT_GE(fields.size(), 5u) << df.out;
  const std::string percent = fields[4];  // "54%"
  const Check real = vlhost::diskCheck();
  EXPECT_EQ(real.detail.substr(0, real.detail.find(' ')), percent) << real.detail << " / " << df.out;
}

// Agent CLI processes started from a copy of a real program that is then deleted,
// seen through a /proc that holds only this test's processes.
class StaleAgents : public CheckSandbox {
 protected:
  void TearDown() override {
    for (pid_t p : pids) {
      kill(-p, SIGKILL);  // its own group: also a child it started
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    CheckSandbox::TearDown();
  }
  pid_t start(const std::string& src, const std::string& as, std::vector<std::string> args, bool remove) {
    fs::create_directories(fs::path(as).parent_path());
    fs::copy_file(src, as, fs::copy_options::overwrite_existing);
    chmod(as.c_str(), 0755);
    std::vector<char*> argv{const_cast<char*>(as.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setpgroup(&at, 0);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    EXPECT_EQ(posix_spawn(&pid, as.c_str(), nullptr, &at, argv.data(), environ), 0);
    posix_spawnattr_destroy(&at);
    pids.push_back(pid);
    // the test's /proc: a link to the real entry of this process only
    fs::create_directories(root + "/proc");
    fs::create_directory_symlink("/proc/" + std::to_string(pid), root + "/proc/" + std::to_string(pid));
    waitUntil([&] {
      auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe");
      return exe == as;
    });
    if (remove) fs::remove(as);
    return pid;
  }
  // Polls for a state the kernel reaches on its own; the limit is only a safety net.
  template <class F>
  void waitUntil(F f) {
    bool reached = vltest::waitUntil(
        [&] {
          try {
            return static_cast<bool>(f());
          } catch (...) {
            return false;
          }
        },
        std::chrono::seconds(30));
    if (!reached) ADD_FAILURE() << "state not reached";
  }
  bool alive(pid_t p) { return waitpid(p, nullptr, WNOHANG) == 0; }
  std::vector<pid_t> pids;
};

TEST_F(StaleAgents, IdleOnesAreRestartedBusyOnesAndOthersLeftAlone) {
  const Check upToDate{"srv_old_claude", "Claude sessions up to date", "ok", "None are on an old version."};
  EXPECT_EQ(vlhost::oldClaude(), upToDate) << "no /proc at all";

  pid_t idle = start("/bin/sleep", base + "/v1/claude", {"1000"}, true);
  pid_t busy = start("/bin/sh", base + "/v2/claude", {"-c", "/bin/sleep 1000; :"}, true);
  pid_t current = start("/bin/sleep", base + "/v3/claude", {"1000"}, false);
  pid_t otherName = start("/bin/sleep", base + "/v4/napper", {"1000"}, true);
  waitUntil([&] {
    auto c = vlhost::readFile("/proc/" + std::to_string(busy) + "/task/" + std::to_string(busy) + "/children");
    return c && !vlhost::trim(*c).empty();
  });
  // a process of another user whose executable looks replaced
  pid_t foreign = start("/bin/sleep", base + "/v5/sleeper", {"1000"}, false);
  if (geteuid() == 0) {
    std::string dir = root + "/proc/" + std::to_string(foreign);
    fs::remove(dir);
    fs::create_directories(dir);
    fs::create_symlink("/opt/claude/versions/2.0.1/claude (deleted)", dir + "/exe");
    ASSERT_EQ(chown(dir.c_str(), 54321, 54321), 0);
  }
  fs::create_directories(root + "/proc/self");
  fs::create_symlink("/proc/self/exe", root + "/proc/self/exe-link");

  auto s = vlhost::staleClaude();
  EXPECT_EQ(s.idle, std::vector<pid_t>{idle});
  EXPECT_EQ(s.busy, std::vector<pid_t>{busy});
  EXPECT_EQ(vlhost::oldClaude(),
            (Check{"srv_old_claude", "Claude sessions on an old version", "warn",
                   "2 still running an older Claude Code. Each keeps an old copy on disk and makes Claude reinstall "
                   "itself every few minutes. Fix restarts the idle ones; their chats are kept and resume."}));

  EXPECT_EQ(vlhost::restartOldClaude(), 1);
  int st = 0;
  ASSERT_EQ(waitpid(idle, &st, 0), idle);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
  std::erase(pids, idle);
  for (pid_t p : {busy, current, otherName, foreign}) EXPECT_TRUE(alive(p)) << p;
}

// The server checks in their order, with the slow checks stubbed.
TEST_F(Services, MoreChecksInOrder) {
  shims->always("docker", "");
  put("/etc/ssh/sshd_config", "PasswordAuthentication no\n");
  std::vector<bool> freshSeen;
  auto slow = [&](bool fresh) {
    freshSeen.push_back(fresh);
    return std::vector<Check>{{"leaked_keys", "Keys written into files", "unknown", "Checking now. Look again in a minute."},
                              {"srv_certs", "Website certificates", "ok", "1 checked, none run out in the next two weeks."}};
  };
  auto ids = [](const std::vector<Check>& cs) {
    std::vector<std::string> r;
    for (const auto& c : cs) r.push_back(c.id);
    return r;
  };
  EXPECT_EQ(ids(vlhost::moreChecks(true, slow)),
            (std::vector<std::string>{"srv_old_claude", "fw", "net_open", "docker", "bruteforce", "new_keys",
                                      "new_admins", "new_places", "leaked_keys", "srv_certs", "srv_failed", "srv_disk"}));
  shims->remove("docker");
  EXPECT_EQ(ids(vlhost::moreChecks(false, slow)),
            (std::vector<std::string>{"srv_old_claude", "fw", "net_open", "bruteforce", "new_keys", "new_admins",
                                      "new_places", "leaked_keys", "srv_certs", "srv_failed", "srv_disk"}));
  EXPECT_EQ(freshSeen, (std::vector<bool>{true, false}));
  EXPECT_EQ(vlhost::moreChecks(false, nullptr).size(), 9u);
  for (const auto& call : shims->calls()) EXPECT_EQ(call.find("sudo"), std::string::npos) << call;
}

}  // namespace

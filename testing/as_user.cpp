/*
 * Runs this same test program again under another user's ids and hands back its status and output.
 * The parent prepares arguments, environment, groups and an output file, then forks; the child
 * switches user and executes, and the parent reads the file once the child has ended. A marker
 * variable in the child's environment lets asUserSkipReason stop a rerun from starting another.
 */
#include "as_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vlproc/search.h"

namespace vltest {

namespace {

constexpr const char* kMarker = "VL_TEST_RERUN_AS";

}  // namespace

std::optional<std::string> asUserSkipReason(const std::string& user) {
  if (getenv(kMarker)) return "already running as " + user;
  if (geteuid() != 0) return "needs root to run as " + user;
  if (!getpwnam(user.c_str())) return "test user " + user + " missing: run scripts/setup as root";
  return std::nullopt;
}

AsUserResult rerunAsUser(const std::string& user, const std::string& filter) {
  AsUserResult r;
  passwd* pw = getpwnam(user.c_str());
  if (!pw) {
    r.output = "no user " + user;
    return r;
  }
  // getpwnam returns storage that a later lookup may overwrite, so the fields are copied out
  // first.
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  std::string home = pw->pw_dir;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    r.output = "cannot find this program: " + std::string(std::strerror(errno));
    return r;
  }
  // readlink does not terminate what it writes; the size passed above leaves room for this zero.
  exe[n] = 0;

  // Everything the child needs is built before fork: it only calls async-signal-safe functions.
  std::vector<std::string> env = vl::proc::mergeEnvironment(
      vl::proc::currentEnvironment(),
      {"HOME=" + home, "USER=" + user, "LOGNAME=" + user, "TMPDIR=/tmp", std::string(kMarker) + "=" + user});
  std::vector<std::string> argv = {exe, "--gtest_filter=" + filter};
  std::vector<char*> cargv, cenv;
  // These pointers reach into the strings of argv and env, so neither list may change before
  // execve.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  int groups = 1;
  std::vector<gid_t> gids(64);
  int count = static_cast<int>(gids.size());
  // The call fails when the user has more than 64 groups; then only the primary group is set.
  if (getgrouplist(user.c_str(), gid, gids.data(), &count) >= 0) groups = count;
  else gids[0] = gid;

  // Output goes to a file, not a pipe: an agent left behind by the child must not hold up the wait.
  char outPath[] = "/tmp/vl-as-user-XXXXXX";
  int out = mkostemp(outPath, O_CLOEXEC);
  if (out < 0) {
    r.output = "mkstemp: " + std::string(std::strerror(errno));
    return r;
  }
  // The open descriptor keeps the file usable, and nothing is left to clean up on any return.
  unlink(outPath);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    // The order matters: setgroups and setgid need root, which setuid gives up for good.
    if (setgroups(static_cast<size_t>(groups), gids.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0 ||
        chdir("/tmp") != 0)
      _exit(126);
    execve(exe, cargv.data(), cenv.data());
    _exit(127);
  }
  if (pid < 0) {
    close(out);
    r.output = "fork: " + std::string(std::strerror(errno));
    return r;
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL, signal 9, gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  char buf[65536];
  // The child wrote through the same open file and moved its offset, so reading goes by explicit
  // position from 0.
  for (off_t at = 0;;) {
    ssize_t got = pread(out, buf, sizeof buf, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    r.output.append(buf, static_cast<size_t>(got));
    at += got;
  }
  close(out);
  return r;
}

}  // namespace vltest

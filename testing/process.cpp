/*
 * Process and file helpers for tests, built on the process library. The run functions share
 * runWith, which launches, feeds input and waits, and turns a failed launch into a result; spawn
 * instead leaves a process running for the caller to watch with alive and end with terminate.
 * Statuses follow the shell's convention through exitStatusOf.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "temp_dir.h"
#include "vlproc/child.h"
#include "vlproc/run.h"
#include "vlproc/search.h"

namespace vltest {
namespace {

// argv[0] found on our PATH (as is when it holds a "/"), the environment merged with `env`.
vl::proc::Spec specOf(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  vl::proc::Spec spec;
  spec.path = vl::proc::findExecutable(argv.empty() ? std::string() : argv[0]);
  spec.argv = argv;
  spec.env = vl::proc::mergeEnvironment(vl::proc::currentEnvironment(), env);
  return spec;
}

}  // namespace

namespace {

RunResult runWith(const std::vector<std::string>& argv, const std::string& input, const std::vector<std::string>& env,
                  const vl::proc::RunLimits& limits) {
  RunResult r;
  vl::proc::Spec spec = specOf(argv, env);
  spec.in = vl::proc::Spec::Stream::pipe;
  // This stays in force for the whole test process after the call returns.
  signal(SIGPIPE, SIG_IGN);
  try {
    // Thrown here so that a program not found on PATH takes the same way as a failed launch:
    // status 127 and a message in err.
    if (spec.path.empty()) throw vl::proc::LaunchError(ENOENT, "launch");
    vl::proc::Child child = vl::proc::Child::launch(spec);
    vl::proc::RunResult done = vl::proc::runBounded(child, input, limits);
    r.out = std::move(done.out);
    r.err = std::move(done.err);
    r.status = exitStatusOf(done.status);
  } catch (const vl::proc::LaunchError& e) {
    // A pipe that cannot be made says nothing about the program under test, so it is not reported
    // as its result.
    if (e.step() == vl::proc::LaunchError::Step::pipe) throw std::runtime_error("pipe failed");
    r.status = 127;
    r.err = std::string("cannot run ") + (argv.empty() ? "" : argv[0]) + ": " + strerror(e.code().value());
  }
  return r;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::string& input, const std::vector<std::string>& env) {
  return runWith(argv, input, env, {});  // no limit: read to end of file
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath,
            const std::vector<std::string>& env) {
  vl::proc::Spec spec = specOf(argv, env);
  if (spec.path.empty()) return -1;
  const char* out = logPath.empty() ? "/dev/null" : logPath.c_str();
  const int log = open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return -1;
  spec.in = vl::proc::Spec::Stream::nullDevice;
  spec.out = vl::proc::Spec::Stream::descriptor;
  spec.outFd = log;
  spec.err = vl::proc::Spec::Stream::sameAsOut;
  pid_t pid = -1;
  try {
    // Without release, the temporary Child would take the new process and its group down with it
    // at the end of this statement.
    pid = vl::proc::Child::launch(spec).release();
  } catch (const vl::proc::LaunchError&) {
  }
  // The launched process has its own copy of this descriptor; on a failed launch pid is still -1.
  close(log);
  return pid;
}

// Works only for our own children, and reaps one that has ended. Its status can therefore be had
// just once: a second call finds no such child and returns false with status untouched.
bool alive(pid_t pid, int* status) {
  if (pid <= 0) return false;
  int st = 0;
  pid_t r = waitpid(pid, &st, WNOHANG);
  if (r == 0) return true;
  if (r == pid && status) *status = exitStatusOf(st);
  return false;
}

void terminate(pid_t pid, int graceMs) {
  if (pid <= 0) return;
  // A child that had already ended is reaped by this check, and its pid may then belong to another
  // process, so it must not be signalled.
  if (!alive(pid)) return;
  kill(pid, SIGTERM);
  vl::proc::Child child = vl::proc::Child::adopt(pid);
  // Still running after the grace time: SIGKILL cannot be ignored, so the wait that follows needs
  // no limit.
  if (!child.reapWithin(std::chrono::milliseconds(graceMs))) {
    kill(pid, SIGKILL);
    child.reap();
  }
}

// Exit 3 gives 3, and death by SIGTERM, signal 15, gives 143. A status that is neither gives -1.
int exitStatusOf(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int processesRunning(const std::vector<std::string>& argv) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    // readFile gives "" for a process that ended while it was read
    const std::string c = readFile(e.path().string() + "/cmdline");
    std::vector<std::string> words;
    // The arguments in cmdline each end with a zero byte. Splitting stops after as many words as
    // argv has, so this matches a leading part: "sleep" alone also counts "sleep 600". An empty
    // argv matches nothing.
    for (size_t start = 0; start < c.size() && words.size() < argv.size();) {
      const size_t end = c.find('\0', start);
      words.push_back(c.substr(start, end - start));
      start = end == std::string::npos ? c.size() : end + 1;
    }
    n += !argv.empty() && words == argv;
  }
  return n;
}

void writeFile(const std::string& path, const std::string& text, int mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  size_t off = 0;
  while (off < text.size()) {
    ssize_t k = write(fd, text.data() + off, text.size() - off);
    if (k <= 0) break;
    off += size_t(k);
  }
  // open applies the umask and ignores mode for a file that exists; with umask 022 a wanted 0777
  // would end as 0755.
  fchmod(fd, mode);
  close(fd);
}

std::string runDir() {
  static std::once_flag once;
  static std::string dir;
  std::call_once(once, [] {
    const char* b = getenv("VL_TEST_BUILD_DIR");
    if (b && *b) {
      dir = std::string(b) + "/testing-run";
    } else {
      const char* t = getenv("TMPDIR");
      // The user id keeps users who share a temporary folder apart, as when tests run again under
      // another user.
      dir = std::string(t && *t ? t : "/tmp") + "/vl-testing-run-" + std::to_string(getuid());
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  });
  return dir;
}

RunResult runInPrivateSession(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // Declared first so that the folder outlives the run that uses it.
  TempDir home("vl-session");
  const std::string runtime = home.file("run");
  if (::mkdir(runtime.c_str(), 0700) != 0) return RunResult{-1, "", "cannot make the runtime folder"};
  std::vector<std::string> all{
      "HOME=" + home.path(),
      "XDG_DATA_HOME=" + home.file("data"),
      "XDG_CONFIG_HOME=" + home.file("config"),
      "XDG_CACHE_HOME=" + home.file("cache"),
      "XDG_RUNTIME_DIR=" + runtime,
      "XDG_CURRENT_DESKTOP=",
  };
  // The caller's entries come last, and mergeEnvironment lets the later change win, so a caller
  // can override even HOME.
  all.insert(all.end(), env.begin(), env.end());
  // The timeout program bounds the session at 240 seconds, since the limits below set only the
  // quiet time.
  std::vector<std::string> command{"timeout", "240", "dbus-run-session", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  // A service the session's bus started (a keyring daemon) can outlive the session and
  // keep its output pipes open: once the session has ended, a quiet pipe ends the run.
  vl::proc::RunLimits limits;
  limits.quietAfterEnd = std::chrono::seconds(2);
  return runWith(command, {}, all, limits);
}

}  // namespace vltest

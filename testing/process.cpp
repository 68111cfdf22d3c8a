#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vltest {
namespace {

std::vector<std::string> mergedEnv(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> m;
  std::vector<std::string> order;
  auto put = [&](const std::string& kv) {
    auto eq = kv.find('=');
    std::string k = kv.substr(0, eq);
    if (!m.count(k)) order.push_back(k);
    m[k] = kv;
  };
  for (char** e = environ; e && *e; ++e) put(*e);
  for (const auto& kv : extra) put(kv);
  std::vector<std::string> out;
  for (const auto& k : order) out.push_back(m[k]);
  return out;
}

std::vector<char*> cstrs(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

int decode(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

RunResult run(const std::vector<std::string>& argvIn, const std::string& input,
              const std::vector<std::string>& env) {
  RunResult r;
  int inP[2], outP[2], errP[2];
  if (pipe2(inP, O_CLOEXEC) || pipe2(outP, O_CLOEXEC) || pipe2(errP, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inP[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outP[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errP[1], 2);
  std::vector<std::string> argv = argvIn;
  std::vector<std::string> envv = mergedEnv(env);
  auto a = cstrs(argv);
  auto e = cstrs(envv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  close(inP[0]);
  close(outP[1]);
  close(errP[1]);
  if (rc != 0) {
    close(inP[1]);
    close(outP[0]);
    close(errP[0]);
    r.status = 127;
    r.err = std::string("cannot run ") + argv[0] + ": " + strerror(rc);
    return r;
  }
  size_t written = 0;
  if (input.empty()) {
    close(inP[1]);
    inP[1] = -1;
  } else {
    fcntl(inP[1], F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  signal(SIGPIPE, SIG_IGN);
  while (outOpen || errOpen) {
    pollfd p[3];
    int n = 0;
    int io = -1, ie = -1, ii = -1;
    if (outOpen) { io = n; p[n++] = {outP[0], POLLIN, 0}; }
    if (errOpen) { ie = n; p[n++] = {errP[0], POLLIN, 0}; }
    if (inP[1] >= 0) { ii = n; p[n++] = {inP[1], POLLOUT, 0}; }
    if (poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[65536];
    auto drain = [&](int idx, int fd, std::string& dst, bool& open) {
      if (idx < 0 || !(p[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t k = read(fd, buf, sizeof buf);
      if (k > 0) dst.append(buf, size_t(k));
      else if (k == 0 || errno != EINTR) open = false;
    };
    drain(io, outP[0], r.out, outOpen);
    drain(ie, errP[0], r.err, errOpen);
    if (ii >= 0 && (p[ii].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = write(inP[1], input.data() + written, input.size() - written);
      if (k > 0) written += size_t(k);
      if (k < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) {
        close(inP[1]);
        inP[1] = -1;
      }
    }
  }
  if (inP[1] >= 0) close(inP[1]);
  close(outP[0]);
  close(errP[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  r.status = decode(st);
  return r;
}

pid_t spawn(const std::vector<std::string>& argvIn, const std::string& logPath,
            const std::vector<std::string>& env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const char* out = logPath.empty() ? "/dev/null" : logPath.c_str();
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&at, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &all);
  std::vector<std::string> argv = argvIn;
  std::vector<std::string> envv = mergedEnv(env);
  auto a = cstrs(argv);
  auto e = cstrs(envv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, a[0], &fa, &at, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  return rc == 0 ? pid : -1;
}

bool alive(pid_t pid, int* status) {
  if (pid <= 0) return false;
  int st = 0;
  pid_t r = waitpid(pid, &st, WNOHANG);
  if (r == 0) return true;
  if (r == pid && status) *status = decode(st);
  return false;
}

void terminate(pid_t pid, int graceMs) {
  if (pid <= 0) return;
  if (!alive(pid)) return;
  kill(pid, SIGTERM);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  while (std::chrono::steady_clock::now() < until) {
    if (!alive(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  int st;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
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
      dir = std::string(t && *t ? t : "/tmp") + "/vl-testing-run-" + std::to_string(getuid());
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  });
  return dir;
}

}  // namespace vltest

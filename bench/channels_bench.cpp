// Streams, forwards and exec round trips through the C entry points, each beside OpenSSH's
// client doing the same against the same fixture sshd:
// - a stream of `head -c 512M /dev/zero` against `ssh host 'head -c 512M /dev/zero' >/dev/null`
//   (target: at least 0.9x its throughput);
// - 512 MiB read from a loopback service through vl_forward_open against `ssh -L` with its
//   defaults. The bytes take a user's path: a local client connects to the forward's listener
//   (the one the app's port-forward page and web preview hand out), the core carries them over
//   its SSH connection, sshd dials the service. BM_ForwardOverSshL times the two in turn
//   and prints "ratio", our throughput over ssh -L's (medians of five; goal: at least 1.2);
// - the median round trip of exec `true` on an open connection against
//   `ssh -S <ControlMaster socket> host true` (target: at most 0.8x).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell_recorder.h"
#include "sshd_fixture.h"
#include "tcp_tools.h"
#include "vl_core.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kBytes = 512LL << 20;

struct Env {
  vltest::SshdFixture sshd{[] {
    vltest::SshdOptions o;
    o.hostKeyTypes = {"ed25519"};
    o.ipv6 = false;
    o.logLevel = "INFO";  // the fixture waits for the "listening" line; DEBUG3 would slow sshd
    return o;
  }()};
  vltest::KeyInfo key;
  int64_t conn = 0;
  std::string user = vltest::SshdFixture::defaultUser();
};

Env& env() {
  static Env* e = [] {
    auto* x = new Env;
    x->sshd.start();
    x->key = x->sshd.makeUserKey("ed25519");
    x->sshd.authorize(x->user, x->key);
    nlohmann::json c = {{"host", "127.0.0.1"},
                        {"port", x->sshd.port()},
                        {"user", x->user},
                        {"auth", "key"},
                        {"privateKeyPEM", vltest::readFile(x->key.privPath)},
                        {"pinnedHostKey", x->sshd.hostKey("ed25519").base64}};
    char* r = vl_connect(c.dump().c_str(), nullptr, nullptr);
    auto j = nlohmann::json::parse(r);
    vl_free(r);
    if (j.value("ok", false)) x->conn = j["conn"].get<int64_t>();
    else std::fprintf(stderr, "connect failed: %s\n", j.dump().c_str());
    return x;
  }();
  return *e;
}

// OpenSSH's client with `options` before the host and `command` after it.
std::vector<std::string> sshArgv(const std::vector<std::string>& options, const std::vector<std::string>& command) {
  Env& e = env();
  auto argv = e.sshd.sshArgv(e.user, e.key);
  argv.insert(argv.end() - 1, options.begin(), options.end());
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// Runs argv with its output thrown away; its exit status.
int runQuiet(const std::vector<std::string>& argv) {
  pid_t pid = vltest::spawn(argv);
  if (pid < 0) return -1;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Reads everything from fd until the end; the byte count.
int64_t drain(int fd) {
  static thread_local char buf[256 * 1024];
  int64_t total = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return total;
    total += n;
  }
}

// Sends kBytes of zeros to each connection, then closes it.
class SourceServer {
 public:
  SourceServer() {
    fd_ = vltest::listenLoopback(false, &port_);
    th_ = std::thread([this] {
      static char zeros[256 * 1024];
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        for (int64_t left = kBytes; left > 0;) {
          ssize_t n = send(c, zeros, size_t(std::min<int64_t>(left, sizeof zeros)), MSG_NOSIGNAL);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          left -= n;
        }
        ::close(c);
      }
    });
  }
  ~SourceServer() {
    shutdown(fd_, SHUT_RDWR);
    th_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1, port_ = 0;
  std::thread th_;
};

// Reads kBytes through a local port (a forward's listener) and checks the count.
bool readThrough(int localPort) {
  int fd = vltest::connectLocal(localPort);
  if (fd < 0) return false;
  int64_t got = drain(fd);
  ::close(fd);
  return got == kBytes;
}

struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  int64_t bytes = 0;
  bool closed = false;
  static void data(int64_t, const uint8_t*, int32_t len, void* ctx) {
    static_cast<Counter*>(ctx)->bytes += len;  // one delivery thread per shell
  }
  static void end(int64_t, int32_t, const char*, void* ctx) {
    auto* c = static_cast<Counter*>(ctx);
    std::lock_guard<std::mutex> l(c->mu);
    c->closed = true;
    c->cv.notify_all();
  }
};

void BM_StreamHeadZero(benchmark::State& state) {
  Env& e = env();
  for (auto _ : state) {
    Counter c;
    char* r = vl_shell_open(e.conn, R"({"noPty":true,"command":"head -c 512M /dev/zero"})", Counter::data,
                            Counter::end, &c);
    bool ok = nlohmann::json::parse(r).value("ok", false);
    vl_free(r);
    if (!ok) {
      state.SkipWithError("shell open failed");
      break;
    }
    std::unique_lock<std::mutex> l(c.mu);
    c.cv.wait(l, [&] { return c.closed; });
    if (c.bytes != kBytes) {
      state.SkipWithError("short stream");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_StreamHeadZero)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpenSshStreamHeadZero(benchmark::State& state) {
  for (auto _ : state) {
    if (runQuiet(sshArgv({}, {"head -c 512M /dev/zero"})) != 0) {
      state.SkipWithError("ssh failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_OpenSshStreamHeadZero)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Our forward to `port` on the server: the core's reply ("ok", "localPort", "forward").
nlohmann::json openForward(Env& e, int port) {
  char* r = vl_forward_open(e.conn, "", port);
  auto j = nlohmann::json::parse(r);
  vl_free(r);
  return j;
}

void BM_Forward(benchmark::State& state) {
  Env& e = env();
  SourceServer src;
  const nlohmann::json j = openForward(e, src.port());
  if (!j.value("ok", false)) {
    state.SkipWithError("forward failed");
    return;
  }
  for (auto _ : state) {
    if (!readThrough(j["localPort"].get<int>())) {
      state.SkipWithError("short transfer");
      break;
    }
  }
  vl_forward_close(j["forward"].get<int64_t>());
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_Forward)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// `ssh -L` with its defaults to `port` on the server; -1 when it never listened.
pid_t startSshL(int port, int& localPort) {
  localPort = vltest::freePort();
  pid_t pid = vltest::spawn(sshArgv({"-N", "-o", "ExitOnForwardFailure=yes", "-L",
                                     "127.0.0.1:" + std::to_string(localPort) + ":127.0.0.1:" + std::to_string(port)},
                                    {}));
  // the listener is up once a connection gets through (the master may still be signing in)
  int fd = -1;
  for (int i = 0; i < 500 && fd < 0; ++i) {
    fd = vltest::connectLocal(localPort);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (fd < 0) {
    vltest::terminate(pid);
    return -1;
  }
  drain(fd);
  ::close(fd);
  return pid;
}

void BM_OpenSshForward(benchmark::State& state) {
  SourceServer src;
  int lp = 0;
  pid_t pid = startSshL(src.port(), lp);
  if (pid < 0) {
    state.SkipWithError("ssh -L did not listen");
    return;
  }
  for (auto _ : state) {
    if (!readThrough(lp)) {
      state.SkipWithError("short transfer");
      break;
    }
  }
  vltest::terminate(pid);
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_OpenSshForward)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Ours and ssh -L in turn, five rounds each, one transfer per round: "ratio" is our
// throughput over theirs (their median time over ours), "oursMs"/"sshLMs" the medians.
void BM_ForwardOverSshL(benchmark::State& state) {
  Env& e = env();
  SourceServer src;
  const nlohmann::json j = openForward(e, src.port());
  if (!j.value("ok", false)) {
    state.SkipWithError("forward failed");
    return;
  }
  const int ours = j["localPort"].get<int>();
  int theirs = 0;
  pid_t pid = startSshL(src.port(), theirs);
  if (pid < 0) {
    vl_forward_close(j["forward"].get<int64_t>());
    state.SkipWithError("ssh -L did not listen");
    return;
  }
  auto timed = [](int port) {
    auto t0 = Clock::now();
    if (!readThrough(port)) return -1.0;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  constexpr int kRounds = 5;
  for (auto _ : state) {
    std::vector<double> a, b;
    for (int i = 0; i < kRounds; ++i) {
      a.push_back(timed(ours));
      b.push_back(timed(theirs));
    }
    if (*std::min_element(a.begin(), a.end()) < 0 || *std::min_element(b.begin(), b.end()) < 0) {
      state.SkipWithError("short transfer");
      break;
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    state.counters["oursMs"] = a[kRounds / 2];
    state.counters["sshLMs"] = b[kRounds / 2];
    state.counters["ratio"] = b[kRounds / 2] / a[kRounds / 2];
    state.counters["oursWorstMs"] = a.back();
  }
  vltest::terminate(pid);
  vl_forward_close(j["forward"].get<int64_t>());
}
BENCHMARK(BM_ForwardOverSshL)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Times each round trip on its own, for the median.
template <typename Fn>
void medianOf(benchmark::State& state, Fn once) {
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!once()) {
      state.SkipWithError("command failed");
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
}

void BM_ExecTrue(benchmark::State& state) {
  Env& e = env();
  medianOf(state, [&] {
    char* r = vl_exec(e.conn, "true", nullptr, 0, 10000);
    bool ok = nlohmann::json::parse(r).value("exitCode", -1) == 0;
    vl_free(r);
    return ok;
  });
}
BENCHMARK(BM_ExecTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void BM_OpenSshControlMasterTrue(benchmark::State& state) {
  vltest::TempDir dir("vlbench");
  std::string sock = dir.file("ctl");
  pid_t master = vltest::spawn(sshArgv({"-N", "-M", "-S", sock, "-o", "ControlPersist=no"}, {}));
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    up = runQuiet(sshArgv({"-S", sock, "-O", "check"}, {})) == 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!up) {
    vltest::terminate(master);
    state.SkipWithError("control master did not start");
    return;
  }
  auto argv = sshArgv({"-S", sock}, {"true"});
  medianOf(state, [&] { return runQuiet(argv) == 0; });
  vltest::terminate(master);
}
BENCHMARK(BM_OpenSshControlMasterTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace

#include "selftest_bed.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <optional>

#include "process.h"
#include "vlproc/child.h"
#include "vlproc/search.h"
#include "wait.h"

namespace vltest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kKeyringPassword = "vl-selftest-bed";
// After the app has ended, output still held open by something it started is read for at
// most this long.
constexpr milliseconds kDrainAfterEnd{2000};
constexpr milliseconds kStopGrace{3000};

void makeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec || ::chmod(path.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + path);
}

vl::proc::Spec specFor(const std::string& program, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env) {
  vl::proc::Spec spec;
  spec.path = program.find('/') == std::string::npos ? vl::proc::findExecutable(program) : program;
  if (spec.path.empty()) throw std::runtime_error("not found: " + program);
  spec.argv = argv;
  spec.env = vl::proc::mergeEnvironment(vl::proc::currentEnvironment(), env);
  return spec;
}

// Reads what is there without blocking; false at end of file or on an error.
bool drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// What every thread of a hung app is doing, for the report of a run the bed had to stop:
// a hang that shows up once in many runs is otherwise left without a trace.
std::string stacksOf(pid_t pid) {
  if (vl::proc::findExecutable("gdb").empty() || vl::proc::findExecutable("timeout").empty()) return {};
  const RunResult r = run({"timeout", "60", "gdb", "-nx", "-batch", "-p", std::to_string(pid), "-ex",
                           "thread apply all bt"});
  std::string stacks = "\n--- the app's threads when the bed stopped it ---\n";
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[New LWP ", 0) != 0) stacks += line + "\n";
  return stacks;
}

}  // namespace

SelfTestBed::SelfTestBed(std::string program) : program_(std::move(program)), root_(std::make_unique<TempDir>("vl-bed")) {
  runtimeDir_ = root_->file("run");
  makeFolder(runtimeDir_);
  const std::string keyringHome = root_->file("keyring-home");
  makeFolder(keyringHome);
  const std::string socket = root_->file("bus");
  busAddress_ = "unix:path=" + socket;
  const std::vector<std::string> daemonEnv{
      "HOME=" + keyringHome,
      "XDG_DATA_HOME=" + keyringHome + "/data",
      "XDG_CONFIG_HOME=" + keyringHome + "/config",
      "XDG_CACHE_HOME=" + keyringHome + "/cache",
      "XDG_RUNTIME_DIR=" + runtimeDir_,
      "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
  };

  busPid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress_},
                  root_->file("bus.log"), daemonEnv);
  if (busPid_ <= 0 || !waitUntil([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(20))) {
    stop();
    throw std::runtime_error("the private D-Bus session did not start");
  }

  // The keyring stays in the foreground, so its pid is the one to end; it reads the
  // password that unlocks (and first makes) its login keyring from standard input.
  try {
    vl::proc::Spec spec = specFor("gnome-keyring-daemon", {"gnome-keyring-daemon", "--foreground", "--unlock",
                                                            "--components=secrets"}, daemonEnv);
    spec.in = vl::proc::Spec::Stream::pipe;
    spec.out = vl::proc::Spec::Stream::nullDevice;
    spec.err = vl::proc::Spec::Stream::nullDevice;
    vl::proc::Child keyring = vl::proc::Child::launch(spec);
    const std::string password = kKeyringPassword;
    vl::proc::writeAll(keyring.inFd(), password.data(), password.size());
    keyring.closeIn();
    keyringPid_ = keyring.release();
  } catch (const std::exception& e) {
    stop();
    throw std::runtime_error(std::string("the keyring did not start: ") + e.what());
  }
  // Whether a call on the private bus answers with `expected` in its reply.
  const auto answers = [&](const std::string& dest, const std::string& path, const std::string& method,
                           const std::vector<std::string>& args, const std::string& expected) {
    std::vector<std::string> argv{"dbus-send", "--session", "--print-reply", "--dest=" + dest, path, method};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = vltest::run(argv, {}, {"DBUS_SESSION_BUS_ADDRESS=" + busAddress_});
    return r.status == 0 && r.out.find(expected) != std::string::npos;
  };
  const auto secretsOnBus = [&] {
    return answers("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                   {"string:org.freedesktop.secrets"}, "boolean true");
  };
  if (!waitUntil(secretsOnBus, std::chrono::seconds(20))) {
    stop();
    throw std::runtime_error("the keyring did not come onto the private bus");
  }
  // The daemon may take the bus name before it has made and unlocked the login keyring from
  // the password; a call in between would ask for a prompt that nobody answers. New items go
  // to the default collection: without one a store would prompt to make it.
  const auto loginUnlocked = [&] {
    return answers("org.freedesktop.secrets", "/org/freedesktop/secrets/collection/login",
                   "org.freedesktop.DBus.Properties.Get",
                   {"string:org.freedesktop.Secret.Collection", "string:Locked"}, "boolean false") &&
           answers("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                   {"string:default"}, "/collection/login");
  };
  if (!waitUntil(loginUnlocked, std::chrono::seconds(20))) {
    stop();
    throw std::runtime_error("the keyring's login collection was not unlocked");
  }
}

SelfTestBed::~SelfTestBed() { stop(); }

void SelfTestBed::stop() {
  terminate(keyringPid_);
  keyringPid_ = -1;
  terminate(busPid_);
  busPid_ = -1;
}

BedRun SelfTestBed::run(const std::vector<std::string>& args, const BedOptions& options) {
  BedRun r;
  const std::string folder = root_->file("app-" + std::to_string(++runs_));
  r.home = folder + "/home";
  r.dataHome = folder + "/data";
  r.configHome = folder + "/config";
  r.cacheHome = folder + "/cache";
  r.tmpDir = folder + "/tmp";
  for (const std::string* f : {&r.home, &r.dataHome, &r.configHome, &r.cacheHome, &r.tmpDir}) makeFolder(*f);
  if (options.prepare) options.prepare(r);

  std::vector<std::string> env{
      "QT_QPA_PLATFORM=offscreen",
      "QT_QUICK_BACKEND=software",
      "HOME=" + r.home,
      "XDG_DATA_HOME=" + r.dataHome,
      "XDG_CONFIG_HOME=" + r.configHome,
      "XDG_CACHE_HOME=" + r.cacheHome,
      "XDG_STATE_HOME=" + folder + "/state",
      "XDG_RUNTIME_DIR=" + runtimeDir_,
      "TMPDIR=" + r.tmpDir,
      "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
  };
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<std::string> argv{program_};
  argv.insert(argv.end(), args.begin(), args.end());
  vl::proc::Spec spec = specFor(program_, argv, env);
  spec.out = vl::proc::Spec::Stream::pipe;
  spec.err = vl::proc::Spec::Stream::pipe;

  const Clock::time_point start = Clock::now();
  vl::proc::Child child = vl::proc::Child::launch(spec);
  r.pid = child.pid();
  int out = child.outFd(), err = child.errFd();
  if (options.closeStdout) {
    child.closeOut();
    out = -1;
  }
  for (int fd : {out, err})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  std::optional<Clock::time_point> endedAt;
  const auto stopGroup = [&] {
    child.signalGroup(SIGTERM);
    if (!child.waitEnded(kStopGrace)) child.signalGroup(SIGKILL);
  };
  while (out >= 0 || err >= 0) {
    const Clock::time_point now = Clock::now();
    if (!endedAt && child.hasEnded()) endedAt = now;
    if (endedAt && now - *endedAt > kDrainAfterEnd) break;
    if (!endedAt && now - start > options.limit) {
      r.timedOut = true;
      drain(err, r.err);
      r.err += stacksOf(child.pid());
      stopGroup();
      continue;
    }
    if (!endedAt && !r.stopped && options.until && options.until(r)) {
      r.stopped = true;
      stopGroup();
      continue;
    }
    const bool readOut = out >= 0 && now - start >= options.holdStdout;
    pollfd fds[2];
    nfds_t n = 0;
    if (readOut) fds[n++] = pollfd{out, POLLIN, 0};
    if (err >= 0) fds[n++] = pollfd{err, POLLIN, 0};
    ::poll(fds, n, 50);
    if (readOut && !drain(out, r.out)) {
      child.closeOut();
      out = -1;
    }
    if (err >= 0 && !drain(err, r.err)) {
      child.closeErr();
      err = -1;
    }
  }
  if (!child.reapWithin(options.limit)) {
    r.timedOut = true;
    child.signalGroup(SIGKILL);
    child.reap();
  }
  // Nothing the app started outlives the run.
  child.signalGroup(SIGKILL);
  r.status = exitStatusOf(child.status());
  r.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  return r;
}

std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

}  // namespace vltest

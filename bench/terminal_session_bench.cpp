// `seq 1 3000000` (about 21 MB) through TerminalSessionModel into its recording surface over
// the loopback test sshd, against `ssh -tt host 'seq 1 3000000' > /dev/null` on the same server
// in the same run. Targets: "ratio" (our time over OpenSSH's) at most 1.5, and
// "max_slice_ms" (the longest the GUI thread spends on one event while our output comes in)
// at most 50. The server's connection is made before the clock starts, as for a terminal
// opened on a connected server; "ssh_true_ms" is what OpenSSH's own connect costs (`ssh host
// true`), and "ratio_no_connect" our time over OpenSSH's less that.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "process.h"
#include "sessions/TerminalSessionModel.h"
#include "sshd_bench_world.h"

using vl::app::TerminalSessionModel;
using Kind = TerminalSessionModel::Kind;

namespace {

constexpr const char* kCommand = "seq 1 3000000";

// Times each event the GUI thread handles; only the outermost counts, so a nested loop is
// not taken for one long event.
class TimedApp : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool handled = QCoreApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const bool handled = QCoreApplication::notify(receiver, event);
    longestUs = std::max(longestUs, benchworld::elapsedUs(t0));
    --depth_;
    return handled;
  }
  double longestUs = 0;

 private:
  int depth_ = 0;
};

struct World : benchworld::SshdWorld {
  std::unique_ptr<TimedApp> app;
  std::unique_ptr<vl::app::HostStore> store;
  std::shared_ptr<vl::app::HostLink> link;
};

World& world() {
  static World w = [] {
    World w;
    static int argc = 1;
    static char name[] = "terminal_session_bench";
    static char* argv[] = {name, nullptr};
    w.app = std::make_unique<TimedApp>(argc, argv);
    w.start("vl-terminal-bench");
    w.store = benchworld::SshdWorld::inertStore();
    w.link = w.makeLink(*w.store);
    return w;
  }();
  return w;
}

// What a pseudo-terminal makes of the command's output: "\r\n" line ends.
size_t expectedBytes() {
  size_t n = 0;
  for (long i = 1; i <= 3000000; ++i) n += std::to_string(i).size() + 2;
  return n;
}

struct Run {
  bool finished = false;
  size_t bytes = 0;
  size_t feeds = 0;
  double seconds = 0;
};

// One terminal running the command to its end; the GUI thread's longest event is measured
// from the start.
Run throughModel(World& w) {
  vl::app::SessionTarget t;
  t.name = QStringLiteral("bench");
  t.commandOverride = QString::fromLatin1(kCommand);
  auto recording = std::make_unique<vl::app::RecordingTerminalSurface>();
  vl::app::RecordingTerminalSurface* surface = recording.get();
  TerminalSessionModel model(t, w.link, std::move(recording));
  w.app->longestUs = 0;
  const auto t0 = std::chrono::steady_clock::now();
  model.start();
  const auto limit = t0 + std::chrono::seconds(120);
  while ((model.state().kind == Kind::connecting || model.state().kind == Kind::connected) &&
         std::chrono::steady_clock::now() < limit) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  Run r;
  r.seconds = benchworld::elapsedUs(t0) / 1e6;
  r.finished = model.state().kind == Kind::ended && model.state().text == QStringLiteral("Finished");
  if (!r.finished) std::fprintf(stderr, "terminal: %s\n", qPrintable(model.state().text));
  for (const QByteArray& b : surface->feeds()) r.bytes += size_t(b.size());
  r.feeds = surface->feeds().size();
  return r;
}

// OpenSSH's client with its output on `out` (a file, or /dev/null when empty); its time
// and exit status.
std::pair<double, int> throughSsh(const World& w, const std::string& command, const std::string& out = {}) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = vltest::spawn(w.ssh({"-tt"}, command), out);
  int status = -1;
  while (vltest::alive(pid, &status)) ::usleep(1000);
  return {benchworld::elapsedUs(t0) / 1e6, status};
}

void BM_SeqThroughTerminalAgainstSsh(benchmark::State& state) {
  World& w = world();
  const size_t expected = expectedBytes();
  // Connects the link, and checks that both sides deliver all of the output.
  const Run first = throughModel(w);
  if (!first.finished || first.bytes < expected) return state.SkipWithError("the first terminal run fell short");
  const std::string seen = w.top->path() + "/ssh-out";
  if (throughSsh(w, kCommand, seen).second != 0 || vltest::readFile(seen).size() < expected) {
    return state.SkipWithError("the first OpenSSH run fell short");
  }

  std::vector<double> ours, theirs, connects;
  double longestMs = 0;
  size_t feeds = 0;
  for (auto _ : state) {
    const Run r = throughModel(w);
    if (!r.finished || r.bytes < expected) return state.SkipWithError("a terminal run fell short");
    ours.push_back(r.seconds);
    longestMs = std::max(longestMs, w.app->longestUs / 1000);
    feeds = r.feeds;
    const auto [seconds, status] = throughSsh(w, kCommand);
    if (status != 0) return state.SkipWithError("ssh failed");
    theirs.push_back(seconds);
    connects.push_back(throughSsh(w, "true").first);
  }
  const double o = benchworld::median(ours), s = benchworld::median(theirs), c = benchworld::median(connects);
  state.counters["bytes"] = double(expected);
  state.counters["ours_ms"] = o * 1000;
  state.counters["ssh_ms"] = s * 1000;
  state.counters["ssh_true_ms"] = c * 1000;
  state.counters["ratio"] = s > 0 ? o / s : 0;
  state.counters["ratio_no_connect"] = s > c ? o / (s - c) : 0;
  state.counters["max_slice_ms"] = longestMs;
  state.counters["feeds"] = double(feeds);
}
BENCHMARK(BM_SeqThroughTerminalAgainstSsh)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

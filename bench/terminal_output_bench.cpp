// Output in the app's terminal against a real terminal program, in the same run and on the
// same display (run under Xvfb: `xvfb-run -a -s "-screen 0 1280x800x24" bench/terminal_output_bench`):
// `seq 1 2000000`, and `cat` of a 50 MB text file, through the local pseudo-terminal into the
// view on a window, from the command's start to the first frame drawn after its last byte.
// Peers: alacritty (from launch to exit, less its launch with `true`), and as yardsticks the
// command with its output to /dev/null and, with VL_BENCH_XTERM=1, xterm the same way as
// alacritty (it is slow enough to take most of a minute for `seq`).
// Targets: "ratio" (ours over alacritty) at most 1.5 for both commands; "fps" (frames drawn
// per second while output comes in) at least 20; for the Ctrl-C case "ctrl_c_ms" (Ctrl-C
// typed into the view while `seq` runs, to the last frame with new output) at most 100.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QKeyEvent>

#include <QFileInfo>

#include <cstring>
#include <random>

#include "terminal_bench_world.h"

namespace {

using termbench::TerminalWindow;

const QString& textFile() {
  static const QString path = [] {
    const QString p = QStringLiteral("/tmp/vl-terminal-bench-50mb.txt");
    if (QFile::exists(p) && QFileInfo(p).size() >= 50'000'000) return p;
    // prose-like lines of 0-99 characters, one in fifty longer than the grid (it wraps)
    static const char* kWords[] = {"the",  "terminal", "shows",   "output", "of",   "a",     "program",
                                   "line", "after",    "another", "while",  "it",   "runs",  "and",
                                   "then", "stops",    "when",    "done",   "with", "every", "byte"};
    std::mt19937 rng(7);
    std::string out;
    out.reserve(51'000'000);
    while (out.size() < 50'000'000) {
      const std::size_t limit = rng() % 50 == 0 ? 100 + rng() % 100 : rng() % 100;
      std::size_t len = 0;
      while (true) {
        const char* w = kWords[rng() % (sizeof kWords / sizeof *kWords)];
        const std::size_t n = std::strlen(w);
        if (len + n + 1 > limit) break;
        if (len) out += ' ', ++len;
        out += w;
        len += n;
      }
      out += '\n';
    }
    QFile f(p);
    if (f.open(QIODevice::WriteOnly)) f.write(out.data(), qint64(out.size()));
    return p;
  }();
  return path;
}

struct OursRun {
  double doneMs = 0;
  double fps = 0;
  double longestGapMs = 0;
  qint64 bytes = 0;
};

OursRun ours(const QString& command) {
  TerminalWindow w(command);
  double firstFeed = -1;
  w.onFeed = [&] {
    if (firstFeed < 0) firstFeed = w.ms();
  };
  if (!w.wait([&] { return w.doneMs() > 0; }, 180000)) return {};
  OursRun r;
  r.doneMs = w.doneMs();
  const double span = w.lastFeedMs() - firstFeed;
  r.fps = span > 0 ? w.framesBetween(firstFeed, w.lastFeedMs()) * 1000.0 / span : 0;
  r.longestGapMs = w.longestGap(firstFeed, w.lastFeedMs());
  r.bytes = w.bytes();
  return r;
}

void runCase(benchmark::State& state, const QString& command) {
  termbench::ensureApp("terminal_output_bench");
  const QString alacritty = termbench::hasDisplay() ? termbench::findProgram("alacritty") : QString();
  const QString xterm = termbench::hasDisplay() && qEnvironmentVariableIntValue("VL_BENCH_XTERM")
                            ? termbench::findProgram("xterm")
                            : QString();
  std::vector<double> done, fps, gaps, alac, xt, devnull;
  qint64 bytes = 0;
  for (auto _ : state) {
    const OursRun r = ours(command);
    if (r.doneMs <= 0) return state.SkipWithError("the app's terminal did not finish");
    done.push_back(r.doneMs);
    fps.push_back(r.fps);
    gaps.push_back(r.longestGapMs);
    bytes = r.bytes;
    devnull.push_back(termbench::timedRun(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command + " > /dev/null"}));
    for (const auto& [peer, into] : {std::pair{alacritty, &alac}, std::pair{xterm, &xt}}) {
      if (peer.isEmpty()) continue;
      const double full = termbench::timedRun(peer, termbench::peerArgs(peer, command));
      const double launch = termbench::timedRun(peer, termbench::peerArgs(peer, QStringLiteral("true")));
      if (full > 0 && launch > 0) into->push_back(full - launch);
    }
  }
  const double o = termbench::median(done);
  state.counters["bytes"] = double(bytes);
  state.counters["ours_ms"] = o;
  state.counters["fps"] = termbench::median(fps);
  state.counters["longest_gap_ms"] = termbench::median(gaps);
  state.counters["devnull_ms"] = termbench::median(devnull);
  state.counters["ratio_devnull"] = o / std::max(1.0, termbench::median(devnull));
  if (!alac.empty()) {
    state.counters["alacritty_ms"] = termbench::median(alac);
    state.counters["ratio"] = o / std::max(1.0, termbench::median(alac));
  }
  if (!xt.empty()) {
    state.counters["xterm_ms"] = termbench::median(xt);
    state.counters["ratio_xterm"] = o / std::max(1.0, termbench::median(xt));
  }
}

void BM_SeqToLastFrame(benchmark::State& state) { runCase(state, QStringLiteral("seq 1 2000000")); }
BENCHMARK(BM_SeqToLastFrame)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CatTextFileToLastFrame(benchmark::State& state) {
  runCase(state, QStringLiteral("cat ") + textFile());
}
BENCHMARK(BM_CatTextFileToLastFrame)->Iterations(3)->Unit(benchmark::kMillisecond);

// Ctrl-C typed into the view a second into a long `seq`: the key to the last frame that
// shows new output (the program stopped and what was read before it is drawn).
void BM_CtrlCDuringOutput(benchmark::State& state) {
  termbench::ensureApp("terminal_output_bench");
  std::vector<double> took;
  for (auto _ : state) {
    TerminalWindow w(QStringLiteral("seq 1 1000000000"));
    if (!w.wait([&] { return w.bytes() > 0; }, 10000)) return state.SkipWithError("no output");
    w.settle(1000);
    const double key = w.ms();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    QCoreApplication::sendEvent(&w.window(), &press);
    if (!w.wait([&] { return w.doneMs() > 0; }, 30000)) return state.SkipWithError("Ctrl-C did not stop the output");
    took.push_back(w.doneMs() - key);
  }
  state.counters["ctrl_c_ms"] = termbench::median(took);
}
BENCHMARK(BM_CtrlCDuringOutput)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

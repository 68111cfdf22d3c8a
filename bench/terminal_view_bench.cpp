// 20 MB of `seq` output (as a pseudo-terminal delivers it, "\r\n" line ends) fed in
// 32 KiB chunks into an offscreen TerminalView with the event loop running between
// chunks, beside raw vterm_input_write into a bare VTerm without drawing, in the same
// run. Targets: the view takes at most 2x the raw time; no GUI-thread slice (one
// chunk plus the events after it) over 50 ms. Counters: bytes, paints, max_stall_ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>

#include <vterm.h>

#include <string>

#include "terminal/TerminalView.h"

namespace {

const std::string& seqOutput() {
  static const std::string out = [] {
    std::string s;
    for (long i = 1; s.size() < 20u * 1000 * 1000; ++i) s += std::to_string(i) + "\r\n";
    return s;
  }();
  return out;
}

constexpr std::size_t kChunk = 32768;

void BM_RawVtermInputWrite(benchmark::State& state) {
  const std::string& data = seqOutput();
  for (auto _ : state) {
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 1);
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
    for (std::size_t i = 0; i < data.size(); i += kChunk) vterm_input_write(vt, data.data() + i, std::min(kChunk, data.size() - i));
    vterm_free(vt);
  }
  state.counters["bytes"] = double(data.size());
}
BENCHMARK(BM_RawVtermInputWrite)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SeqIntoOffscreenView(benchmark::State& state) {
  static int argc = 1;
  static char arg0[] = "terminal_view_bench";
  static char* argv[] = {arg0, nullptr};
  if (!QCoreApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    new QGuiApplication(argc, argv);
  }
  const std::string& data = seqOutput();
  qint64 maxStall = 0;
  int paints = 0;
  for (auto _ : state) {
    QQuickWindow window;
    auto* view = new vl::app::TerminalView(window.contentItem());
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(14);
    view->setFont(font);
    view->setSize(QSizeF(view->cellSize().width() * 80, view->cellSize().height() * 24));
    window.resize(int(view->width()), int(view->height()));
    window.show();
    QCoreApplication::processEvents();
    QElapsedTimer slice;
    for (std::size_t i = 0; i < data.size(); i += kChunk) {
      slice.start();
      view->feed(data.data() + i, std::min(kChunk, data.size() - i));
      QCoreApplication::processEvents();
      maxStall = std::max(maxStall, slice.elapsed());
    }
    paints = view->paintCount();
  }
  state.counters["bytes"] = double(data.size());
  state.counters["paints"] = paints;
  state.counters["max_stall_ms"] = double(maxStall);
}
BENCHMARK(BM_SeqIntoOffscreenView)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

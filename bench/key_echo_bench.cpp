// Key echo: from a key press given to the window to the end of the frame that shows the typed
// character, in the app's terminal (the key goes to a local pseudo-terminal running `cat`,
// whose echo comes back through the reader, as a shell's does) against a bare Qt Quick
// TextField on a window of the same size, in the same run and on the same display (run under
// Xvfb: `xvfb-run -a -s "-screen 0 1280x800x24" bench/key_echo_bench`). Keys are typed 40 ms
// apart, 60 of them per run. Target: "added_ms" (the terminal's median over the TextField's)
// at most 1.
#include <benchmark/benchmark.h>

#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include "terminal_bench_world.h"

namespace {

using termbench::TerminalWindow;

constexpr int kKeys = 60;
constexpr int kGapMs = 40;
// The terminal's clock and the time its last output arrived, for "echo_ms".
std::function<double()> echoTimer;
std::function<double()> echoAt;

QKeyEvent keyFor(int i, QEvent::Type type) {
  const char c = char('a' + i % 26);
  return QKeyEvent(type, Qt::Key_A + i % 26, Qt::NoModifier, QString(QLatin1Char(c)));
}

// Times from each press to the first frame after which `shown(i)` holds.
template <typename Window, typename Shown>
std::vector<double> typeKeys(QQuickWindow& window, Window& w, Shown shown, std::vector<double>* echoes = nullptr) {
  std::vector<double> took;
  for (int i = 0; i < kKeys; ++i) {
    w.settle(kGapMs);
    QElapsedTimer t;
    bool seen = false;
    double at = 0;
    auto conn = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
      if (!seen && shown(i)) {
        seen = true;
        at = t.nsecsElapsed() / 1e6;
      }
    });
    t.start();
    const double pressed = echoTimer ? echoTimer() : 0;
    QKeyEvent press = keyFor(i, QEvent::KeyPress);
    QCoreApplication::sendEvent(&window, &press);
    QKeyEvent release = keyFor(i, QEvent::KeyRelease);
    QCoreApplication::sendEvent(&window, &release);
    w.wait([&] { return seen; }, 2000);
    QObject::disconnect(conn);
    if (seen) took.push_back(at);
    if (echoes && echoAt) echoes->push_back(echoAt() - pressed);
  }
  return took;
}

// A window with nothing but a TextField filling it.
struct FieldWindow {
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
  QQuickItem* field = nullptr;
  FieldWindow(int width, int height) {
    QQmlComponent c(&engine);
    c.setData(QStringLiteral("import QtQuick\nimport QtQuick.Controls\nWindow { width: %1; height: %2; visible: true\n"
                             "  TextField { objectName: \"field\"; anchors.fill: parent; focus: true } }")
                  .arg(width)
                  .arg(height)
                  .toUtf8(),
              QUrl());
    window.reset(qobject_cast<QQuickWindow*>(c.create()));
    if (!window) {
      std::fprintf(stderr, "%s\n", qPrintable(c.errorString()));
      return;
    }
    field = window->findChild<QQuickItem*>(QStringLiteral("field"));
    field->forceActiveFocus();
    settle(300);
  }
  template <typename F>
  bool wait(F done, int limitMs) {
    return termbench::waitFor(done, limitMs);
  }
  void settle(int msecs) { termbench::settle(msecs); }
};

void BM_KeyEchoAgainstTextField(benchmark::State& state) {
  termbench::ensureApp("key_echo_bench");
  std::vector<double> ours, field, echoes;
  for (auto _ : state) {
    {
      TerminalWindow w(QStringLiteral("exec cat"));
      w.settle(500);
      echoTimer = [&] { return w.ms(); };
      echoAt = [&] { return w.lastFeedMs(); };
      const auto took = typeKeys(
          w.window(), w, [&](int i) { return w.view().rowText(0).trimmed().size() >= i + 1; }, &echoes);
      echoTimer = nullptr;
      echoAt = nullptr;
      if (took.size() < kKeys / 2) return state.SkipWithError("the terminal echoed too few keys");
      ours.insert(ours.end(), took.begin(), took.end());
    }
    {
      TerminalWindow sizeOf(QStringLiteral("true"));
      FieldWindow f(sizeOf.window().width(), sizeOf.window().height());
      if (!f.field) return state.SkipWithError("no TextField");
      const auto took = typeKeys(*f.window, f, [&](int i) {
        return f.field->property("text").toString().size() >= i + 1;
      });
      if (took.size() < kKeys / 2) return state.SkipWithError("the TextField showed too few keys");
      field.insert(field.end(), took.begin(), took.end());
    }
  }
  const double o = termbench::median(ours), t = termbench::median(field);
  state.counters["terminal_ms"] = o;
  state.counters["textfield_ms"] = t;
  state.counters["added_ms"] = o - t;
  // the key to the echo's arrival on the GUI thread, before any drawing
  state.counters["echo_ms"] = termbench::median(echoes);
  std::sort(ours.begin(), ours.end());
  std::sort(field.begin(), field.end());
  state.counters["terminal_p90_ms"] = ours[ours.size() * 9 / 10];
  state.counters["textfield_p90_ms"] = field[field.size() * 9 / 10];
}
BENCHMARK(BM_KeyEchoAgainstTextField)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// The app's terminal as a user meets it, for the terminal benchmarks: a TerminalView on a
// window (xcb when there is a display, else offscreen; software rendering), fed by a local
// pseudo-terminal through ShellSession and LocalPTY as the app's shell on This Computer is,
// with typed bytes going back the same way. Also the peers: a terminal program on the same
// display, timed from launch to exit.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bridge/LocalPTY.h"
#include "bridge/MainQueue.h"
#include "bridge/ShellSession.h"
#include "terminal/TerminalView.h"

namespace termbench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The event loop sleeps between events, as the app's does (a busy loop would hide the cost
// of waking the GUI thread): until `done` holds, or `limitMs` passed.
template <typename F>
bool waitFor(F done, int limitMs) {
  QElapsedTimer t;
  t.start();
  QTimer tick;  // looks at `done` at least this often
  tick.start(50);
  while (!done() && t.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return done();
}

inline void settle(int msecs) {
  QEventLoop loop;
  QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
  loop.exec();
}

inline bool hasDisplay() { return !qgetenv("DISPLAY").isEmpty(); }

inline void ensureApp(const char* name) {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static std::string arg0 = name;
  static char* argv[] = {arg0.data(), nullptr};
  if (!hasDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  new QGuiApplication(argc, argv);
}

// The grid the peers are given too.
constexpr int kCols = 100;
constexpr int kRows = 30;

// One window with the app's terminal view running `command` through /bin/sh -c.
class TerminalWindow {
 public:
  explicit TerminalWindow(const QString& command) {
    view_ = new vl::app::TerminalView(window_.contentItem());
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    view_->setFont(font);
    view_->setSize(QSizeF(view_->cellSize().width() * kCols, view_->cellSize().height() * kRows));
    window_.resize(int(view_->width()), int(view_->height()));
    window_.show();
    view_->forceActiveFocus();
    QObject::connect(&window_, &QQuickWindow::frameSwapped, &window_, [this] {
      ++frames_;
      lastFrameMs_ = ms();
      frameTimes_.push_back(lastFrameMs_);
      if (lastFeedMs_ >= 0 && frameAfterFeedMs_ == 0) frameAfterFeedMs_ = lastFrameMs_;
      if (onFrame) onFrame();
    });
    settle(300);
    clock_.start();
    session_ = vl::app::ShellSession::create(
        [this](const QByteArray& bytes) {
          bytes_ += bytes.size();
          view_->feed(bytes);
          lastFeedMs_ = ms();
          frameAfterFeedMs_ = 0;
          if (onFeed) onFeed();
        },
        [this](int64_t, const QString&) {
          ended_ = true;
          endMs_ = ms();
        });
    QObject::connect(view_, &vl::app::TerminalView::bytesFromUser, view_, [s = session_](const QByteArray& b) {
      // as the app's surface hands typed bytes to its session model
      vl::app::postToMain([s, b] { s->write(b); });
    });
    session_->setBackend(vl::app::LocalPTY::create(view_->columns(), view_->rows(), command, session_));
  }
  ~TerminalWindow() {
    if (!ended_) {
      session_->close();
      wait([this] { return ended_; }, 5000);
    }
  }

  // Turns the event loop until `done` or `limitMs` passed; whether it was done.
  template <typename F>
  bool wait(F done, int limitMs) {
    return termbench::waitFor(done, limitMs);
  }
  void settle(int msecs) { termbench::settle(msecs); }

  double ms() const { return clock_.nsecsElapsed() / 1e6; }
  QQuickWindow& window() { return window_; }
  vl::app::TerminalView& view() { return *view_; }
  bool ended() const { return ended_; }
  // The first frame after the last byte, once the command has ended (that frame may come
  // before the end is reported).
  double doneMs() const { return ended_ ? frameAfterFeedMs_ : 0; }
  double endMs() const { return endMs_; }
  double lastFeedMs() const { return lastFeedMs_; }
  int frames() const { return frames_; }
  const std::vector<double>& frameTimes() const { return frameTimes_; }
  qint64 bytes() const { return bytes_; }
  // Frames swapped in [from, to) milliseconds.
  int framesBetween(double from, double to) const {
    return int(std::count_if(frameTimes_.begin(), frameTimes_.end(), [&](double t) { return t >= from && t < to; }));
  }
  // The longest time without a frame in [from, to).
  double longestGap(double from, double to) const {
    double last = from, gap = 0;
    for (double t : frameTimes_) {
      if (t < from || t >= to) continue;
      gap = std::max(gap, t - last);
      last = t;
    }
    return std::max(gap, to - last);
  }

  std::function<void()> onFrame;
  std::function<void()> onFeed;

 private:
  QQuickWindow window_;
  vl::app::TerminalView* view_ = nullptr;
  vl::app::ShellSession::Ptr session_;
  QElapsedTimer clock_;
  bool ended_ = false;
  double endMs_ = 0;
  double frameAfterFeedMs_ = 0;
  double lastFeedMs_ = -1;
  double lastFrameMs_ = 0;
  int frames_ = 0;
  std::vector<double> frameTimes_;
  qint64 bytes_ = 0;
};

// Milliseconds from launching `program` with `args` to its exit; -1 when it did not run or failed.
inline double timedRun(const QString& program, const QStringList& args, int limitMs = 120000) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.setStandardOutputFile(QProcess::nullDevice());
  QElapsedTimer t;
  t.start();
  p.start(program, args);
  if (!p.waitForStarted(5000)) return -1;
  if (!p.waitForFinished(limitMs)) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  // a peer that failed (no display, no GL driver) gives no figure rather than a flattering one
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return -1;
  return t.nsecsElapsed() / 1e6;
}

inline QString findProgram(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// A terminal program running `command` on the display at the benchmark's grid, from launch
// to exit, less the same program's launch with `true` (median of the runs); -1 without one.
inline QStringList peerArgs(const QString& peer, const QString& command) {
  if (peer.endsWith(QLatin1String("alacritty")))
    return {QStringLiteral("-o"), QStringLiteral("window.dimensions.columns=%1").arg(kCols), QStringLiteral("-o"),
            QStringLiteral("window.dimensions.lines=%1").arg(kRows), QStringLiteral("-e"), QStringLiteral("sh"),
            QStringLiteral("-c"), command};
  return {QStringLiteral("-geometry"), QStringLiteral("%1x%2").arg(kCols).arg(kRows), QStringLiteral("-e"),
          QStringLiteral("sh"), QStringLiteral("-c"), command};
}

}  // namespace termbench

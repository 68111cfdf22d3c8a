// The yardstick of the start and idle-memory benchmark: the smallest Qt Quick program with a
// window of the app's first size and one line of text. It prints "first frame" on stderr once its first frame is
// on screen, as the app does with its start-up logging on.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <atomic>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQmlApplicationEngine engine;
  engine.loadData(R"(import QtQuick
Window {
    width: 1200
    height: 760
    visible: true
    Text { anchors.centerIn: parent; text: "Welcome" }
})");
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
  static std::atomic<bool> told{false};
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [] {
        if (!told.exchange(true)) {
          std::fputs("first frame\n", stderr);
          std::fflush(stderr);
        }
      },
      Qt::DirectConnection);
  return app.exec();
}

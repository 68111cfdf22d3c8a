// Whether the app is in front, as the window shell reacts to it: active while the
// application's state is Qt::ApplicationActive, not active in every other state. The app's
// phase follows QGuiApplication; tests make their own and set its state.
#pragma once

#include <QObject>

namespace vl::app {

class ScenePhase : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool active READ active NOTIFY activeChanged)

 public:
  // A phase that changes only through setState; starts not active.
  explicit ScenePhase(QObject* parent = nullptr);
  // The application's phase: its current state, then every change of it. GUI thread.
  static ScenePhase& application();

  bool active() const { return active_; }
  void setState(Qt::ApplicationState state);

 signals:
  // Only when `active` turns.
  void activeChanged(bool active);

 private:
  bool active_ = false;
};

}  // namespace vl::app

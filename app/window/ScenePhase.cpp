/*
 * Reduces Qt's application states to one active flag; the shared instance and hand-made ones both
 * change through setState.
 */
#include "window/ScenePhase.h"

#include <QGuiApplication>

namespace vl::app {

ScenePhase::ScenePhase(QObject* parent) : QObject(parent) {}

ScenePhase& ScenePhase::application() {
  // The first call needs a live QGuiApplication, whose signal is connected here.
  static ScenePhase* const phase = [] {
    auto* p = new ScenePhase;  // never released: a reader may outlast the application object
    p->setState(QGuiApplication::applicationState());
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, p, &ScenePhase::setState);
    return p;
  }();
  return *phase;
}

void ScenePhase::setState(Qt::ApplicationState state) {
  const bool on = state == Qt::ApplicationActive;
  // Hidden to Inactive, say, stays false and emits nothing.
  if (on == active_) return;
  active_ = on;
  emit activeChanged(on);
}

}  // namespace vl::app

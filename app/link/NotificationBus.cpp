#include "link/NotificationBus.h"

#include <QCoreApplication>
#include <QPointer>

#include "link/HostLink.h"

namespace vl::app {

NotificationBus::NotificationBus() {
  // Queued deliveries run in the thread the bus lives in: the GUI thread.
  if (auto* app = QCoreApplication::instance()) moveToThread(app->thread());
}

NotificationBus& NotificationBus::shared() {
  static NotificationBus* bus = new NotificationBus();
  return *bus;
}

void NotificationBus::postNetworkChanged() {
  QMetaObject::invokeMethod(this, [this] { emit networkChanged(); }, Qt::QueuedConnection);
}

void NotificationBus::postConnectionLost(HostLink* link) {
  QPointer<HostLink> weak(link);
  QMetaObject::invokeMethod(
      this, [this, weak] {
        if (weak) emit connectionLost(weak.data());
      },
      Qt::QueuedConnection);
}

void NotificationBus::postMemoryTrim() {
  QMetaObject::invokeMethod(this, [this] { emit memoryTrim(); }, Qt::QueuedConnection);
}

}  // namespace vl::app

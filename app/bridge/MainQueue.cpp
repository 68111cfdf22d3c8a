#include "bridge/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace vl::app {

void postToMain(std::function<void()> work) {
  // Queued calls to one receiver run in posting order.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

}  // namespace vl::app

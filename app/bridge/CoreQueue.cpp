#include "bridge/CoreQueue.h"

#include <QMetaObject>
#include <QThread>

#include <pthread.h>

#include <memory>

namespace vl::app {

QThreadPool* coreQueue() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setObjectName(QStringLiteral("vl.core"));
    p->setMaxThreadCount(kCoreQueueMaxThreads);
    return p;
  }();
  return pool;
}

namespace detail {

void runOnCoreQueue(std::function<void()> work) {
  coreQueue()->start([work = std::move(work)]() mutable {
    thread_local bool named = false;
    if (!named) {
      named = true;
      QThread::currentThread()->setObjectName(QStringLiteral("vl.core"));
      pthread_setname_np(pthread_self(), "vl.core");
    }
    work();
  });
}

QObject* resumeContextForCurrentThread() {
  thread_local std::unique_ptr<QObject> context = std::make_unique<QObject>();
  return context.get();
}

void resumeOn(QObject* context, std::coroutine_handle<> handle) {
  QMetaObject::invokeMethod(context, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

}  // namespace detail
}  // namespace vl::app

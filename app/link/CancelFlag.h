// A stop request for a long link operation: the caller that started the operation sets it
// once, the operation reads it at its next step and ends any wait at once.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>

#include "store/Clock.h"

namespace vl::app {

class CancelFlag : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Sets the flag; later calls do nothing.
  void cancel();
  bool cancelled() const { return cancelled_; }

 signals:
  // Once, when the flag is set.
  void cancelledNow();

 private:
  bool cancelled_ = false;
};

// Waits `delay` on `clock`, or ends sooner when `cancel` is set or `owner` goes away (at
// once when either holds already). The wait resumes its caller from the event loop, never
// from inside the clock or a signal.
class CancellableWait {
 public:
  CancellableWait(Clock& clock, Clock::Duration delay, QPointer<QObject> owner, std::shared_ptr<CancelFlag> cancel);

  bool await_ready() const noexcept;
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() const noexcept {}

 private:
  // On the heap, so the callbacks keep their target however the awaiter is moved.
  struct State;
  struct StateDeleter {
    void operator()(State* s) const;
  };
  std::unique_ptr<State, StateDeleter> s_;
};

}  // namespace vl::app

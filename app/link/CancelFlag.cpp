/*
 * Ends a coroutine's wait at the first of three events: the clock's delay, the owner's destruction
 * or the flag being set. Each calls State::end(), which takes the handle out of `waiter`, so the
 * first call queues the resume and later ones return without effect. When the owner is already
 * gone or the flag already set, await_ready() lets the caller go on without suspending.
 */
#include "link/CancelFlag.h"

#include <QCoreApplication>

#include <utility>

namespace vl::app {

void CancelFlag::cancel() {
  if (cancelled_) return;
  // Set before the signal, so a slot reading cancelled() sees true and a nested cancel() returns
  // at once.
  cancelled_ = true;
  emit cancelledNow();
}

struct CancellableWait::State {
  State(Clock& c, Clock::Duration d, QPointer<QObject> o, std::shared_ptr<CancelFlag> f)
      : clock(c), delay(d), owner(std::move(o)), cancel(std::move(f)) {}
  ~State() {
    QObject::disconnect(ownerGone);
    QObject::disconnect(cancelled);
  }
  void end() {
    auto h = std::exchange(waiter, {});
    if (!h) return;
    QObject::disconnect(ownerGone);
    QObject::disconnect(cancelled);
    // Resuming may destroy the awaiter and this State with it, so it must not happen while end()
    // is still on the stack.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
  }

  Clock& clock;
  Clock::Duration delay;
  QPointer<QObject> owner;
  std::shared_ptr<CancelFlag> cancel;
  std::coroutine_handle<> waiter;
  std::unique_ptr<ClockWait> timer;
  QMetaObject::Connection ownerGone;
  QMetaObject::Connection cancelled;
};

void CancellableWait::StateDeleter::operator()(State* s) const { delete s; }

CancellableWait::CancellableWait(Clock& clock, Clock::Duration delay, QPointer<QObject> owner,
                                 std::shared_ptr<CancelFlag> cancel)
    : s_(new State(clock, delay, std::move(owner), std::move(cancel))) {}

bool CancellableWait::await_ready() const noexcept { return !s_->owner || (s_->cancel && s_->cancel->cancelled()); }

void CancellableWait::await_suspend(std::coroutine_handle<> h) {
  State* s = s_.get();
  s->waiter = h;
  s->timer = s->clock.after(s->delay, [s] { s->end(); });
  s->ownerGone = QObject::connect(s->owner.data(), &QObject::destroyed, QCoreApplication::instance(), [s] { s->end(); });
  if (s->cancel) {
    s->cancelled = QObject::connect(s->cancel.get(), &CancelFlag::cancelledNow, QCoreApplication::instance(),
                                    [s] { s->end(); });
  }
}

}  // namespace vl::app

/*
 * Converts wall times to and from milliseconds and provides three clocks: two read real time and
 * wait on Qt timers, and the manual one moves only when told to. Callers own a wait through the
 * handle that after() returns, and sleep() is built on after() with the handle kept in the
 * coroutine's frame. The manual clock keeps its waits in a sorted map that its handles reach
 * through a weak pointer, so a handle may outlive the clock.
 */
#include "store/Clock.h"

#include <QObject>
#include <QTimer>

#include <time.h>

#include <cmath>
#include <utility>

namespace vl::app {

double msSinceEpoch(WallTime t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  return static_cast<double>(us) / 1000.0;
}

WallTime fromMsSinceEpoch(double ms) {
  // Rounds because the product can land just below a whole number: 1.005 * 1000.0 is slightly
  // under 1005, and truncation would lose a microsecond.
  const auto us = static_cast<int64_t>(std::llround(ms * 1000.0));
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::microseconds(us)));
}

QDateTime toDateTime(WallTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

QCoro::Task<void> Clock::sleep(Duration delay) {
  struct Awaiter {
    Clock* clock;
    Duration delay;
    std::unique_ptr<ClockWait> wait;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      // No clock here fires inside after(), even for a zero delay, so `wait` is assigned before
      // the coroutine can resume.
      wait = clock->after(delay, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
  };
  co_await Awaiter{this, delay, nullptr};
}

// ---- the system clock

namespace {

class TimerWait : public ClockWait {
 public:
  TimerWait(Clock::Duration delay, std::function<void()> fire) : timer_(new QTimer) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, [fire = std::move(fire)] { fire(); });
    // A negative delay counts as zero and fires on a later pass of the event loop, not from here.
    timer_->start(delay.count() > 0 ? delay : Clock::Duration(0));
  }
  ~TimerWait() override { cancel(); }

  void cancel() override {
    if (!timer_) return;
    timer_->stop();
    QObject::disconnect(timer_, nullptr, nullptr, nullptr);
    // The wait may be dropped from inside its own timeout (a resumed coroutine ends).
    timer_->deleteLater();
    // Makes a second cancel() do nothing; the destructor calls it again after an explicit one.
    timer_ = nullptr;
  }

 private:
  QTimer* timer_;
};

class SystemClock : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  std::unique_ptr<ClockWait> after(Duration delay, std::function<void()> fire) override {
    return std::make_unique<TimerWait>(delay, std::move(fire));
  }
};

class BootClock : public Clock {
 public:
  // The reading is time since boot in the shape of a wall time: after one hour of uptime it
  // converts to 01:00 UTC on 1 January 1970.
  WallTime now() const override {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                   std::chrono::nanoseconds(ts.tv_nsec)));
  }
  std::unique_ptr<ClockWait> after(Duration delay, std::function<void()> fire) override {
    return std::make_unique<TimerWait>(delay, std::move(fire));
  }
};

}  // namespace

Clock& systemClock() {
  // Never deleted, so the reference stays valid even while static objects are destroyed at exit.
  static SystemClock* clock = new SystemClock;
  return *clock;
}

Clock& bootClock() {
  static BootClock* clock = new BootClock;
  return *clock;
}

// ---- the manual clock

class ManualClock::Wait : public ClockWait {
 public:
  Wait(std::weak_ptr<Shared> shared, Key key) : shared_(std::move(shared)), key_(key) {}
  ~Wait() override { cancel(); }
  void cancel() override {
    if (auto s = shared_.lock()) {
      std::lock_guard lock(s->mu);
      // After the wait has fired its key is already gone and this erases nothing. The order number
      // is not reused, so no other wait can be hit.
      s->waits.erase(key_);
    }
    shared_.reset();
  }

 private:
  std::weak_ptr<Shared> shared_;
  Key key_;
};

ManualClock::ManualClock(WallTime start) : shared_(std::make_shared<Shared>()) { shared_->now = start; }

ManualClock::~ManualClock() = default;

WallTime ManualClock::now() const {
  std::lock_guard lock(shared_->mu);
  return shared_->now;
}

std::unique_ptr<ClockWait> ManualClock::after(Duration delay, std::function<void()> fire) {
  std::lock_guard lock(shared_->mu);
  // The order number keeps waits with equal due times apart: two 50 ms waits made at time 1000 get
  // (1050, 0) and (1050, 1), and fire in that order.
  const Key key{shared_->now + (delay.count() > 0 ? delay : Duration(0)), shared_->nextOrder++};
  shared_->waits.emplace(key, std::move(fire));
  return std::make_unique<Wait>(shared_, key);
}

void ManualClock::advance(Duration by) {
  WallTime target;
  {
    std::lock_guard lock(shared_->mu);
    target = shared_->now + (by.count() > 0 ? by : Duration(0));
  }
  // Looks up the earliest wait afresh each round, since the last action may have added or removed
  // some. From time 0 with waits due at 10 and 30, advance(20) fires the first with now() at 10
  // and ends at 20.
  for (;;) {
    std::function<void()> fire;
    {
      std::lock_guard lock(shared_->mu);
      auto first = shared_->waits.begin();
      if (first == shared_->waits.end() || target < first->first.due) break;
      // A wait left overdue by set() fires without turning time back.
      if (shared_->now < first->first.due) shared_->now = first->first.due;
      fire = std::move(first->second);
      // Removed before it fires, so pendingWaits() no longer counts it and cancelling its handle
      // from the action is harmless.
      shared_->waits.erase(first);
    }
    // Outside the lock: the action may make or cancel waits, or drop its own.
    fire();
  }
  std::lock_guard lock(shared_->mu);
  // An action may itself have moved time past the target; that later time stands.
  if (shared_->now < target) shared_->now = target;
}

void ManualClock::set(WallTime t) {
  std::lock_guard lock(shared_->mu);
  shared_->now = t;
}

int ManualClock::pendingWaits() const {
  std::lock_guard lock(shared_->mu);
  return static_cast<int>(shared_->waits.size());
}

}  // namespace vl::app

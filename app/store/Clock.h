// The app's one source of time: the current wall time and waits. Code that waits or stamps
// takes a Clock, so tests hand in a ManualClock and move time on instead of sleeping.
#pragma once

#include <QDateTime>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vl::app {

using WallTime = std::chrono::system_clock::time_point;

// Milliseconds since 1970 (fractions kept) and back.
double msSinceEpoch(WallTime t);
WallTime fromMsSinceEpoch(double ms);
QDateTime toDateTime(WallTime t);

// A pending wait. Dropping it or calling cancel() stops it; afterwards it never fires.
class ClockWait {
 public:
  virtual ~ClockWait() = default;
  virtual void cancel() = 0;
};

class Clock {
 public:
  using Duration = std::chrono::milliseconds;

  virtual ~Clock() = default;

  // May be called from any thread.
  virtual WallTime now() const = 0;
  QDateTime nowDateTime() const { return toDateTime(now()); }

  // Calls `fire` once, `delay` from now, on the thread that asked (which needs an event loop
  // for the system clock). Keep the result for as long as the wait should stand.
  [[nodiscard]] virtual std::unique_ptr<ClockWait> after(Duration delay, std::function<void()> fire) = 0;

  // A coroutine wait on the same terms. A QCoro task that is dropped while it waits still
  // resumes when the wait fires, so what it uses must outlive the wait.
  QCoro::Task<void> sleep(Duration delay);
};

// The real time and Qt timers on the calling thread. Lives for the whole process.
Clock& systemClock();

// Time since the computer started, counting time asleep and never going back
// (CLOCK_BOOTTIME), for measuring time away: a wall clock set back or a suspend leaves it
// right. Only differences of its readings mean anything. Waits as the system clock's.
Clock& bootClock();

// Time that moves only when a test says so. Waits fire inside advance(), in the order of
// their due times (in the order made when due together), each with now() at its due time.
// Waits are made and fired on one thread; now() may be read from any thread.
class ManualClock : public Clock {
 public:
  explicit ManualClock(WallTime start = fromMsSinceEpoch(1'700'000'000'000.0));
  ~ManualClock() override;

  WallTime now() const override;
  std::unique_ptr<ClockWait> after(Duration delay, std::function<void()> fire) override;

  // Moves time on by `by`, firing every wait that falls due on the way (also waits that
  // the fired ones make, when they fall due within the step).
  void advance(Duration by);
  // Sets the wall time without firing anything (a clock that jumps).
  void set(WallTime t);
  // The number of waits that have not fired or been cancelled.
  int pendingWaits() const;

 private:
  class Wait;
  struct Key {
    WallTime due;
    uint64_t order;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : order < o.order; }
  };
  struct Shared {
    mutable std::mutex mu;
    WallTime now;
    uint64_t nextOrder = 0;
    std::map<Key, std::function<void()>> waits;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace vl::app

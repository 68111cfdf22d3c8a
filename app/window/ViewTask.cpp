#include "window/ViewTask.h"

#include <QPointer>

#include <utility>

namespace vl::app {

// ---- one run

ViewTaskRun::~ViewTaskRun() = default;

void ViewTaskRun::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  if (flag_) flag_->cancel();
  wake();
}

std::shared_ptr<CancelFlag> ViewTaskRun::flag() {
  if (!flag_) {
    flag_ = std::make_shared<CancelFlag>();
    if (cancelled_) flag_->cancel();
  }
  return flag_;
}

void ViewTaskRun::wake() {
  wait_.reset();
  if (std::coroutine_handle<> h = std::exchange(waiting_, nullptr)) h.resume();
}

QCoro::Task<void> ViewTaskRun::sleep(Clock& clock, Clock::Duration delay) {
  if (cancelled_) co_return;
  struct Awaiter {
    ViewTaskRun* run;
    Clock* clock;
    Clock::Duration delay;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      run->waiting_ = handle;
      run->wait_ = clock->after(delay, [r = run] { r->wake(); });
    }
    void await_resume() const noexcept {}
  };
  co_await Awaiter{this, &clock, delay};
}

// ---- the task

ViewTask::ViewTask(Body body, QObject* parent) : QObject(parent), body_(std::move(body)) {}

ViewTask::~ViewTask() {
  // No signal of this object is sent from here on: the run's end finds it gone.
  blockSignals(true);
  stop();
}

void ViewTask::setShown(bool on) {
  if (on == shown_) return;
  shown_ = on;
  emit shownChanged();
  if (on) start();
  else stop();
}

void ViewTask::setKey(const QVariant& key) {
  if (key == key_) return;
  key_ = key;
  emit keyChanged();
  if (!shown_) return;
  stop();
  start();
}

void ViewTask::start() {
  run_ = std::make_shared<ViewTaskRun>();
  ++starts_;
  setRunning(true);
  // The run holds itself; the task is reached only while it exists, and only if this run
  // is still its current one.
  [](Body body, Run run, QPointer<ViewTask> self) -> QCoro::Task<void> {
    co_await body(run);
    if (self && self->run_ == run) self->setRunning(false);
  }(body_, run_, QPointer<ViewTask>(this));
}

void ViewTask::stop() {
  if (!run_) return;
  const Run run = std::exchange(run_, nullptr);
  setRunning(false);
  run->cancel();
}

void ViewTask::setRunning(bool on) {
  if (on == running_) return;
  running_ = on;
  emit runningChanged();
}

}  // namespace vl::app

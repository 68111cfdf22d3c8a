// Work tied to a view: a task that starts when its view is shown and is cancelled when the
// view goes or the task's key changes (the 20 s sync loop of a window, a page's polling, a
// search). Its waits run on an injectable clock and end at once when the run is cancelled.
//
// Use:
//   task_ = new ViewTask([store = QPointer<HostStore>(&store), &clock](ViewTask::Run run)
//                            -> QCoro::Task<void> {
//     while (!run->cancelled()) {
//       co_await run->sleep(clock, std::chrono::seconds(20));
//       if (store) co_await store->syncNow();
//     }
//   }, this);
//   // QML: the item's visibility and key bound to the task's `shown` and `key`.
//
// Each run holds its own copy of the body, so a coroutine lambda's captures live as long
// as the run does. A run may outlive its view (it is inside an await when the view goes):
// the body reaches view state only through QPointer and never through `this` of a view
// object, so a late write finds the pointer empty and does nothing. Cancelling never
// destroys a run; it wakes its wait, and the body ends at its next check of cancelled().
#pragma once

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>

#include "link/CancelFlag.h"
#include "store/Clock.h"

namespace vl::app {

// One run of a view task: its cancellation and its cancellable wait.
class ViewTaskRun {
 public:
  ViewTaskRun() = default;
  ViewTaskRun(const ViewTaskRun&) = delete;
  ViewTaskRun& operator=(const ViewTaskRun&) = delete;
  ~ViewTaskRun();

  bool cancelled() const { return cancelled_; }
  // Sets the flag and wakes a pending wait at once (inside this call); later calls do nothing.
  void cancel();
  // Waits `delay` on `clock`; a cancel ends the wait early (as an ordinary wake-up). Returns
  // at once when already cancelled. One wait at a time.
  QCoro::Task<void> sleep(Clock& clock, Clock::Duration delay);
  // A stop flag for a link operation the run awaits: set when the run is cancelled.
  std::shared_ptr<CancelFlag> flag();

 private:
  void wake();

  bool cancelled_ = false;
  std::unique_ptr<ClockWait> wait_;
  std::coroutine_handle<> waiting_;
  std::shared_ptr<CancelFlag> flag_;
};

class ViewTask : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the controller whose view shows it")
  Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
  Q_PROPERTY(QVariant key READ key WRITE setKey NOTIFY keyChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)

 public:
  using Run = std::shared_ptr<ViewTaskRun>;
  using Body = std::function<QCoro::Task<void>(Run)>;

  explicit ViewTask(Body body, QObject* parent = nullptr);
  // Cancels the current run.
  ~ViewTask() override;

  bool shown() const { return shown_; }
  // Shown starts a run; hidden cancels it.
  void setShown(bool on);
  const QVariant& key() const { return key_; }
  // A new key while shown cancels the run and starts another.
  void setKey(const QVariant& key);
  // A run is started and its body has not ended.
  bool running() const { return running_; }
  // How many runs have started.
  int starts() const { return starts_; }

 signals:
  void shownChanged();
  void keyChanged();
  void runningChanged();

 private:
  void start();
  void stop();
  void setRunning(bool on);

  Body body_;
  bool shown_ = false;
  QVariant key_;
  bool running_ = false;
  int starts_ = 0;
  Run run_;
};

}  // namespace vl::app

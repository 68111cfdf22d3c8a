// One window's shell: it decides what the window shows and keeps the saved data syncing
// while the app is in front. The main window's controller is made the first time the lock
// is seen open (at once when the lock is off) and kept for the life of the window, under
// the lock screen whenever the app locks again. While the window is shown, one loop syncs
// every 20 s when the app is active, and each time the app becomes active again the store
// syncs half a second later. Every window has a shell of its own over the shared store
// and lock.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "store/Clock.h"
#include "window/RootController.h"

namespace vl::app {

class AppLock;
class HostStore;
class ScenePhase;
class UserSettings;
class ViewTask;

class AppShell : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AppShellController)
  QML_UNCREATABLE("made by the scene for each window")
  Q_MOC_INCLUDE("lock/AppLock.h")
  Q_PROPERTY(vl::app::AppLock* lock READ lockPointer CONSTANT)
  Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
  Q_PROPERTY(bool everUnlocked READ everUnlocked NOTIFY everUnlockedChanged)
  Q_PROPERTY(vl::app::RootController* root READ root NOTIFY rootChanged)
  Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
  Q_PROPERTY(QString updateMessage READ updateMessage NOTIFY updateMessageChanged)

 public:
  // The periodic sync's wait.
  static constexpr Clock::Duration kSyncInterval{20000};

  // Everything handed in must outlive the shell; the loop waits on the store's clock.
  AppShell(HostStore& store, AppLock& lock, UserSettings& settings, ScenePhase& phase,
           RootController::Options options = {}, QObject* parent = nullptr);
  ~AppShell() override;

  AppLock* lockPointer() const { return &lock_; }
  bool locked() const;
  // Turns true the first time the shell sees the lock open, and stays.
  bool everUnlocked() const { return everUnlocked_; }
  // The main window's state; none until first unlocked.
  RootController* root() const { return root_.get(); }
  // The periodic sync's task.
  ViewTask& syncLoop() const { return *syncLoop_; }

  bool shown() const { return shown_; }
  // The window shown or hidden: the first show runs the lock reaction with the lock's
  // current state and takes the phase it sees as the first; showing starts the loop.
  void setShown(bool on);

  // "Check for Updates…": the updater's answer for this window, as `updateMessage`.
  Q_INVOKABLE void checkForUpdates();
  Q_INVOKABLE void dismissUpdateMessage();
  const QString& updateMessage() const { return updateMessage_; }

 signals:
  void lockedChanged();
  void everUnlockedChanged();
  void rootChanged();
  void shownChanged();
  void updateMessageChanged();

 private:
  void lockChanged();
  void phaseChanged(bool active);
  void setUpdateMessage(const QString& text);

  HostStore& store_;
  AppLock& lock_;
  UserSettings& settings_;
  ScenePhase& phase_;
  RootController::Options options_;
  bool shown_ = false;
  bool everShown_ = false;
  bool everUnlocked_ = false;
  bool askedForUpdates_ = false;
  QString updateMessage_;
  std::unique_ptr<RootController> root_;
  ViewTask* syncLoop_;
};

}  // namespace vl::app

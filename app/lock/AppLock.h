// The app lock: keeps the window covered until the person at the computer types their own
// login password, at start and again after the app has been away longer than the grace. It
// owns the process-wide authentication context that the device key reads, and the password
// prompt that every owner check of the app shows (registered with the owner check here).
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "lock/PasswordPrompt.h"
#include "store/Clock.h"
#include "store/OwnerCheck.h"

namespace vl::app {

class UserSettings;

class AppLock : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the scene's one lock")
  Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
  Q_PROPERTY(vl::app::PasswordPrompt* prompt READ prompt CONSTANT)

 public:
  // The reason the unlock prompt shows.
  static constexpr const char* kUnlockReason = "Unlock Velmora";
  // What the prompt says when it asks again after a password that was not right.
  static constexpr const char* kWrongPassword = "That password is not right. Try again.";

  // Starts locked when the lock is on. Time away is measured on `clock` (the boot clock in
  // the app); follows the application's state when a QGuiApplication runs. The objects
  // handed in must outlive the lock.
  AppLock(UserSettings& settings, Clock& clock, OwnerCheck& check, QObject* parent = nullptr);
  // The app's: the boot clock and the one owner check.
  explicit AppLock(UserSettings& settings, QObject* parent = nullptr);
  ~AppLock() override;

  bool locked() const { return locked_; }
  // When the app last stopped being active; cleared when it becomes active again.
  std::optional<WallTime> leftAt() const { return leftAt_; }
  PasswordPrompt* prompt() { return &prompt_; }

  // "appLockEnabled": anything but a stored Boolean counts as on.
  bool lockEnabled() const;
  // "appLockGrace" in seconds, as used: below 60 (or not a number) 900, above 3600 3600.
  double grace() const;
  static double effectiveGrace(double stored);

  // Asks for the owner when locked and no check runs yet; returns at once. Granted unlocks
  // and stores the context of this unlock; a computer that cannot check its owner unlocks
  // without a prompt; a password that was not right asks again at once, saying so; a cancel
  // leaves the lock up.
  Q_INVOKABLE void unlock();

  // The shared authentication context: the token of the last unlock until the next lock; a
  // new one is made and stored when the slot is empty. Any thread.
  static QByteArray sharedAuthContext();
  // Invalidates the stored context and empties the slot. Any thread.
  static void dropSharedContext();
  // Calls `completion` with `result` on the GUI thread, later, whatever thread calls it.
  static void replyOnMain(bool result, std::function<void(bool)> completion);

  // An owner check for a risky choice: `completion` gets true only when the owner was
  // confirmed; a refusal, and a computer that cannot check its owner, give false. Call it on
  // the GUI thread; the answer comes through replyOnMain.
  static void confirmRisky(OwnerCheck& check, const QString& reason, std::function<void(bool)> completion);
  // The same with the check's outcome, for a page that says why a choice did not take:
  // `unavailable` is a computer that cannot check its owner.
  static void confirmRisky(OwnerCheck& check, const QString& reason,
                           std::function<void(OwnerCheck::Outcome)> completion);
  // What a page shows when `change` (for example "“Don't ask”") was refused because the
  // owner check cannot run here.
  static QString cannotCheck(const QString& change);
  // What a page shows after the check for `change` ended with `outcome`: why it did not
  // take, or empty when it was granted or the person cancelled.
  static QString whyNot(OwnerCheck::Outcome outcome, const QString& change);

 public slots:
  // The application's state: leaving the active state records leftAt, becoming active
  // locks after a long absence and clears it.
  void applicationStateChanged(Qt::ApplicationState state);

 signals:
  void lockedChanged();

 private:
  void lockIfAway();
  void setLocked(bool locked);

  UserSettings& settings_;
  Clock& clock_;
  OwnerCheck& check_;
  PasswordPrompt prompt_;
  bool locked_ = false;
  bool checking_ = false;
  std::optional<WallTime> leftAt_;
};

}  // namespace vl::app

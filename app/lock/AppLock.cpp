#include "lock/AppLock.h"

#include <QGuiApplication>
#include <QPointer>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cmath>
#include <utility>

#include "bridge/MainQueue.h"
#include "store/SharedAuth.h"
#include "store/UserSettings.h"

namespace vl::app {

namespace {

// Runs the unlock check and hands its outcome back on the GUI thread; the lock may be gone
// by then.
QCoro::Task<void> runUnlock(QPointer<AppLock> lock, OwnerCheck& check, std::function<void(OwnerCheck::Outcome)> done) {
  const OwnerCheck::Outcome outcome = co_await check.check(QString::fromLatin1(AppLock::kUnlockReason));
  postToMain([lock, outcome, done = std::move(done)] {
    if (lock) done(outcome);
  });
}

QCoro::Task<void> runRisky(OwnerCheck& check, QString reason, std::function<void(OwnerCheck::Outcome)> completion) {
  const OwnerCheck::Outcome outcome = co_await check.check(std::move(reason));
  postToMain([outcome, completion = std::move(completion)] { completion(outcome); });
}

}  // namespace

AppLock::AppLock(UserSettings& settings, Clock& clock, OwnerCheck& check, QObject* parent)
    : QObject(parent), settings_(settings), clock_(clock), check_(check) {
  check_.setPrompt(&prompt_);
  setLocked(lockEnabled());
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::applicationStateChanged, this, &AppLock::applicationStateChanged);
}

AppLock::AppLock(UserSettings& settings, QObject* parent) : AppLock(settings, bootClock(), ownerCheck(), parent) {}

AppLock::~AppLock() {
  if (check_.prompt() == &prompt_) check_.setPrompt(nullptr);
}

bool AppLock::lockEnabled() const { return settings_.appLockEnabled(); }

double AppLock::effectiveGrace(double stored) {
  if (!(stored >= 60.0)) return 900.0;  // also NaN
  if (stored > 3600.0) return 3600.0;
  return stored;
}

double AppLock::grace() const { return effectiveGrace(settings_.appLockGrace()); }

void AppLock::setLocked(bool locked) {
  sharedauth::setLocked(locked);
  if (locked_ == locked) return;
  locked_ = locked;
  emit lockedChanged();
}

void AppLock::applicationStateChanged(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) {
    lockIfAway();
    return;
  }
  // only the step away from active counts: inactive, then hidden, is one absence
  if (!leftAt_) leftAt_ = clock_.now();
}

void AppLock::lockIfAway() {
  if (lockEnabled() && leftAt_) {
    const auto away = clock_.now() - *leftAt_;
    if (away > std::chrono::duration<double>(grace())) {
      dropSharedContext();
      setLocked(true);
    }
  }
  leftAt_.reset();
}

void AppLock::unlock() {
  if (!locked_ || checking_) return;
  checking_ = true;
  runUnlock(this, check_, [this](OwnerCheck::Outcome outcome) {
    checking_ = false;
    switch (outcome) {
      case OwnerCheck::Outcome::granted:
        // the context of this unlock, which the device key's presence check then uses
        sharedauth::storeAuthContext(QUuid::createUuid().toRfc4122());
        setLocked(false);
        return;
      case OwnerCheck::Outcome::unavailable:
        // a computer that cannot check its owner opens without a prompt
        setLocked(false);
        return;
      case OwnerCheck::Outcome::refused:
        // A password was typed and not taken: the prompt comes back at once and says so.
        prompt_.setNote(QString::fromLatin1(kWrongPassword));
        unlock();
        return;
      case OwnerCheck::Outcome::cancelled:
        return;  // the lock screen stays, with its Unlock button
    }
  });
}

QByteArray AppLock::sharedAuthContext() { return sharedauth::sharedAuthContext(); }

void AppLock::dropSharedContext() { sharedauth::invalidateAuthContext(); }

void AppLock::replyOnMain(bool result, std::function<void(bool)> completion) {
  postToMain([result, completion = std::move(completion)] { completion(result); });
}

void AppLock::confirmRisky(OwnerCheck& check, const QString& reason, std::function<void(bool)> completion) {
  runRisky(check, reason, [completion = std::move(completion)](OwnerCheck::Outcome outcome) {
    completion(outcome == OwnerCheck::Outcome::granted);
  });
}

void AppLock::confirmRisky(OwnerCheck& check, const QString& reason,
                           std::function<void(OwnerCheck::Outcome)> completion) {
  runRisky(check, reason, std::move(completion));
}

QString AppLock::cannotCheck(const QString& change) {
  return change + QStringLiteral(" needs your login password, and the app cannot check one for this account.");
}

QString AppLock::whyNot(OwnerCheck::Outcome outcome, const QString& change) {
  switch (outcome) {
    case OwnerCheck::Outcome::unavailable: return cannotCheck(change);
    case OwnerCheck::Outcome::refused:
      return change + QStringLiteral(" needs your login password, and the password typed was not right.");
    case OwnerCheck::Outcome::granted:
    case OwnerCheck::Outcome::cancelled: break;
  }
  return QString();
}

}  // namespace vl::app

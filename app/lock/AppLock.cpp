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

// Runs the unlock check and hands "opens" back through replyOnMain, with whether the owner
// was confirmed; the lock may be gone by then.
QCoro::Task<void> runUnlock(QPointer<AppLock> lock, OwnerCheck& check, std::function<void(bool, bool)> done) {
  const OwnerCheck::Outcome outcome = co_await check.check(QString::fromLatin1(AppLock::kUnlockReason));
  const bool granted = outcome == OwnerCheck::Outcome::granted;
  // A computer that cannot check its owner opens without a prompt; a refusal keeps the lock.
  AppLock::replyOnMain(outcome != OwnerCheck::Outcome::refused, [lock, granted, done = std::move(done)](bool opens) {
    if (lock) done(opens, granted);
  });
}

QCoro::Task<void> runRisky(OwnerCheck& check, QString reason, std::function<void(bool)> completion) {
  const OwnerCheck::Outcome outcome = co_await check.check(std::move(reason));
  AppLock::replyOnMain(outcome == OwnerCheck::Outcome::granted, std::move(completion));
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
  runUnlock(this, check_, [this](bool opens, bool granted) {
    checking_ = false;
    if (!opens) return;
    // the context of this unlock, which the device key's presence check then uses
    if (granted) sharedauth::storeAuthContext(QUuid::createUuid().toRfc4122());
    setLocked(false);
  });
}

QByteArray AppLock::sharedAuthContext() { return sharedauth::sharedAuthContext(); }

void AppLock::dropSharedContext() { sharedauth::invalidateAuthContext(); }

void AppLock::replyOnMain(bool result, std::function<void(bool)> completion) {
  postToMain([result, completion = std::move(completion)] { completion(result); });
}

void AppLock::confirmRisky(OwnerCheck& check, const QString& reason, std::function<void(bool)> completion) {
  runRisky(check, reason, std::move(completion));
}

}  // namespace vl::app

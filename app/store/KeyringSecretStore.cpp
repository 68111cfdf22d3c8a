#include "store/KeyringSecretStore.h"

#include <QLoggingCategory>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

#include <qt6keychain/keychain.h>

namespace vl::app {

namespace {

// Every keyring job runs on this one thread, one after another, while its caller waits on a
// semaphore. Waiting on a local event loop instead ran the caller thread's other work in the
// middle of the call: on the GUI thread a second device-key load could start inside the first
// and wait forever on the lock the first one held, and jobs could overlap.
class KeyringThread {
 public:
  KeyringThread() {
    thread_.setObjectName(QStringLiteral("keyring"));
    thread_.start();
    context_.moveToThread(&thread_);
  }

  // `setUp` makes the job on the keyring thread; `done` reads it there once it has finished.
  // False when the job has not finished within `limit`: then `done` is never called, and a
  // late end of the job touches nothing of the caller's.
  bool run(std::function<QKeychain::Job*()> setUp, std::function<void(QKeychain::Job&)> done,
           std::chrono::milliseconds limit) {
    struct Call {
      std::function<QKeychain::Job*()> setUp;
      std::function<void(QKeychain::Job&)> done;
      QSemaphore finished;
      std::mutex lock;
      bool abandoned = false;  // the caller has stopped waiting
      bool answered = false;   // `done` has run
    };
    auto call = std::make_shared<Call>();
    call->setUp = std::move(setUp);
    call->done = std::move(done);
    QMetaObject::invokeMethod(&context_, [call, context = &context_] {
      QKeychain::Job* job = call->setUp();
      job->setAutoDelete(false);
      job->setInsecureFallback(false);
      QObject::connect(job, &QKeychain::Job::finished, context, [call, job] {
        {
          std::lock_guard held(call->lock);
          if (!call->abandoned) {
            call->done(*job);
            call->answered = true;
          }
        }
        job->deleteLater();
        call->finished.release();
      });
      job->start();
    });
    if (call->finished.tryAcquire(1, int(limit.count()))) return true;
    std::lock_guard held(call->lock);
    // it may have ended just now, before the lock was taken
    if (call->answered) return true;
    call->abandoned = true;
    return false;
  }

 private:
  QThread thread_;
  QObject context_;
};

KeyringThread& keyringThread() {
  // Never destroyed: a job may still be running while the process ends.
  static auto* t = new KeyringThread;
  return *t;
}

std::optional<SecretStore::Failure> failureOf(const QKeychain::Job& job) {
  switch (job.error()) {
    case QKeychain::NoError: return std::nullopt;
    case QKeychain::EntryNotFound: return SecretStore::Failure::notFound;
    case QKeychain::AccessDeniedByUser: return SecretStore::Failure::dismissed;
    case QKeychain::AccessDenied: return SecretStore::Failure::accessDenied;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return SecretStore::Failure::noBackend;
    default: return SecretStore::Failure::other;
  }
}

Q_LOGGING_CATEGORY(lcKeyring, "velmora.store.keyring", QtWarningMsg)

SecretStore::Failure unanswered() {
  qCWarning(lcKeyring) << "the keyring did not answer in time";
  return SecretStore::Failure::other;
}

}  // namespace

SecretStore::ReadResult KeyringSecretStore::read(const QString& service, const QString& account) {
  ReadResult result;
  const bool answered = keyringThread().run(
      [service, account] {
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        return job;
      },
      [&](QKeychain::Job& job) {
        if (auto f = failureOf(job))
          result.failure = f;
        else
          result.data = static_cast<QKeychain::ReadPasswordJob&>(job).binaryData();
      },
      limit_);
  if (!answered) result.failure = unanswered();
  return result;
}

std::optional<SecretStore::Failure> KeyringSecretStore::write(const QString& service, const QString& account,
                                                              const QByteArray& data) {
  // The old item goes first, whatever its state. A removal still under way would take the
  // new item with it if it ended late, so nothing is written after one that went unanswered.
  bool removed = true;
  removeItem(service, account, removed);
  if (!removed) return unanswered();
  std::optional<Failure> failure;
  const bool answered = keyringThread().run(
      [service, account, data] {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        job->setBinaryData(data);
        return job;
      },
      [&](QKeychain::Job& job) { failure = failureOf(job); }, limit_);
  return answered ? failure : unanswered();
}

std::optional<SecretStore::Failure> KeyringSecretStore::remove(const QString& service, const QString& account) {
  bool answered = true;
  const std::optional<Failure> failure = removeItem(service, account, answered);
  return answered ? failure : unanswered();
}

std::optional<SecretStore::Failure> KeyringSecretStore::removeItem(const QString& service, const QString& account,
                                                                   bool& answered) {
  std::optional<Failure> failure;
  answered = keyringThread().run(
      [service, account] {
        auto* job = new QKeychain::DeletePasswordJob(service);
        job->setKey(account);
        return job;
      },
      [&](QKeychain::Job& job) { failure = failureOf(job); }, limit_);
  return failure;
}

}  // namespace vl::app

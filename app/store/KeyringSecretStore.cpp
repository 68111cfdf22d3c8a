#include "store/KeyringSecretStore.h"

#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <functional>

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
  void run(const std::function<QKeychain::Job*()>& setUp, const std::function<void(QKeychain::Job&)>& done) {
    QSemaphore finished;
    QMetaObject::invokeMethod(&context_, [&] {
      QKeychain::Job* job = setUp();
      job->setAutoDelete(false);
      job->setInsecureFallback(false);
      QObject::connect(job, &QKeychain::Job::finished, &context_, [&, job] {
        done(*job);
        job->deleteLater();
        finished.release();
      });
      job->start();
    });
    finished.acquire();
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

}  // namespace

SecretStore::ReadResult KeyringSecretStore::read(const QString& service, const QString& account) {
  ReadResult result;
  keyringThread().run(
      [&] {
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        return job;
      },
      [&](QKeychain::Job& job) {
        if (auto f = failureOf(job))
          result.failure = f;
        else
          result.data = static_cast<QKeychain::ReadPasswordJob&>(job).binaryData();
      });
  return result;
}

std::optional<SecretStore::Failure> KeyringSecretStore::write(const QString& service, const QString& account,
                                                              const QByteArray& data) {
  remove(service, account);  // the old item goes first, whatever its state
  std::optional<Failure> failure;
  keyringThread().run(
      [&] {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        job->setBinaryData(data);
        return job;
      },
      [&](QKeychain::Job& job) { failure = failureOf(job); });
  return failure;
}

std::optional<SecretStore::Failure> KeyringSecretStore::remove(const QString& service, const QString& account) {
  std::optional<Failure> failure;
  keyringThread().run(
      [&] {
        auto* job = new QKeychain::DeletePasswordJob(service);
        job->setKey(account);
        return job;
      },
      [&](QKeychain::Job& job) { failure = failureOf(job); });
  return failure;
}

}  // namespace vl::app

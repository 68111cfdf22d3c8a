#include "store/KeyringSecretStore.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

namespace vl::app {

namespace {

// Starts the job and waits for its end on a local event loop.
void runToEnd(QKeychain::Job& job) {
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  QEventLoop loop;
  bool done = false;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    done = true;
    loop.quit();
  });
  job.start();
  if (!done) loop.exec();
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
  QKeychain::ReadPasswordJob job(service);
  job.setKey(account);
  runToEnd(job);
  if (auto f = failureOf(job)) return {std::nullopt, f};
  return {job.binaryData(), std::nullopt};
}

std::optional<SecretStore::Failure> KeyringSecretStore::write(const QString& service, const QString& account,
                                                              const QByteArray& data) {
  remove(service, account);  // the old item goes first, whatever its state
  QKeychain::WritePasswordJob job(service);
  job.setKey(account);
  job.setBinaryData(data);
  runToEnd(job);
  return failureOf(job);
}

std::optional<SecretStore::Failure> KeyringSecretStore::remove(const QString& service, const QString& account) {
  QKeychain::DeletePasswordJob job(service);
  job.setKey(account);
  runToEnd(job);
  return failureOf(job);
}

}  // namespace vl::app

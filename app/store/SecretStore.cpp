#include "store/SecretStore.h"

#include "store/KeyringSecretStore.h"

namespace vl::app {

namespace {

QMutex& storeLock() {
  static QMutex m;
  return m;
}

std::shared_ptr<SecretStore>& replaced() {
  static std::shared_ptr<SecretStore> s;
  return s;
}

}  // namespace

std::shared_ptr<SecretStore> secretStore() {
  QMutexLocker lock(&storeLock());
  if (replaced()) return replaced();
  static const auto keyring = std::make_shared<KeyringSecretStore>();
  return keyring;
}

void setSecretStore(std::shared_ptr<SecretStore> store) {
  QMutexLocker lock(&storeLock());
  replaced() = std::move(store);
}

SecretStore::ReadResult MemorySecretStore::read(const QString& service, const QString& account) {
  QMutexLocker lock(&mutex_);
  ++calls_[Op::read];
  if (failures_.contains(Op::read)) return {std::nullopt, failures_.value(Op::read)};
  auto it = items_.constFind({service, account});
  if (it == items_.constEnd()) return {std::nullopt, Failure::notFound};
  return {*it, std::nullopt};
}

std::optional<SecretStore::Failure> MemorySecretStore::write(const QString& service, const QString& account,
                                                             const QByteArray& data) {
  QMutexLocker lock(&mutex_);
  ++calls_[Op::write];
  if (failures_.contains(Op::write)) return failures_.value(Op::write);
  items_.insert({service, account}, data);
  return std::nullopt;
}

std::optional<SecretStore::Failure> MemorySecretStore::remove(const QString& service, const QString& account) {
  QMutexLocker lock(&mutex_);
  ++calls_[Op::remove];
  if (failures_.contains(Op::remove)) return failures_.value(Op::remove);
  if (!items_.remove({service, account})) return Failure::notFound;
  return std::nullopt;
}

void MemorySecretStore::failOn(Op op, std::optional<Failure> failure) {
  QMutexLocker lock(&mutex_);
  if (failure)
    failures_.insert(op, *failure);
  else
    failures_.remove(op);
}

void MemorySecretStore::put(const QString& service, const QString& account, const QByteArray& data) {
  QMutexLocker lock(&mutex_);
  items_.insert({service, account}, data);
}

std::optional<QByteArray> MemorySecretStore::item(const QString& service, const QString& account) const {
  QMutexLocker lock(&mutex_);
  auto it = items_.constFind({service, account});
  if (it == items_.constEnd()) return std::nullopt;
  return *it;
}

int MemorySecretStore::count() const {
  QMutexLocker lock(&mutex_);
  return static_cast<int>(items_.size());
}

int MemorySecretStore::calls(Op op) const {
  QMutexLocker lock(&mutex_);
  return calls_.value(op);
}

}  // namespace vl::app

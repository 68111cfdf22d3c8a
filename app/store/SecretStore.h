// The desktop keyring as the app uses it: secrets by service and account, on this
// computer only. Every call is synchronous.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace vl::app {

class SecretStore {
 public:
  enum class Failure { notFound, noBackend, accessDenied, dismissed, other };

  struct ReadResult {
    std::optional<QByteArray> data;  // set when found
    std::optional<Failure> failure;  // set when not
  };

  virtual ~SecretStore() = default;
  virtual ReadResult read(const QString& service, const QString& account) = 0;
  // Replaces the item: deletes what is there, then adds the new one.
  virtual std::optional<Failure> write(const QString& service, const QString& account, const QByteArray& data) = 0;
  virtual std::optional<Failure> remove(const QString& service, const QString& account) = 0;
};

// The store the app's keyring calls use: the Secret Service unless replaced.
std::shared_ptr<SecretStore> secretStore();
// Replaces it (tests); nullptr puts the Secret Service back.
void setSecretStore(std::shared_ptr<SecretStore> store);

// Items in memory, for tests: answers can be scripted per operation.
class MemorySecretStore : public SecretStore {
 public:
  enum class Op { read, write, remove };

  ReadResult read(const QString& service, const QString& account) override;
  std::optional<Failure> write(const QString& service, const QString& account, const QByteArray& data) override;
  std::optional<Failure> remove(const QString& service, const QString& account) override;

  // Every later call of `op` fails with `failure` (nothing: succeeds again).
  void failOn(Op op, std::optional<Failure> failure);
  // Direct access to the items, bypassing scripted failures.
  void put(const QString& service, const QString& account, const QByteArray& data);
  std::optional<QByteArray> item(const QString& service, const QString& account) const;
  int count() const;
  int calls(Op op) const;

 private:
  using Key = std::pair<QString, QString>;
  mutable QMutex mutex_;
  QMap<Key, QByteArray> items_;
  QMap<Op, Failure> failures_;
  QMap<Op, int> calls_;
};

}  // namespace vl::app

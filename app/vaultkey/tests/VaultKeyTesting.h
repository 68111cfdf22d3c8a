// One computer for the vault-key tests: a host store over its own temporary folder and
// settings, syncing through a real folder, and the key's share over the same settings. The
// keyring is whatever secretStore() gives (the in-memory one, or a real Secret Service).
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "store/Host.h"
#include "store/HostStore.h"
#include "store/VaultKeyShare.h"

namespace vltest {

// The cheapest derivation a sealed key may ask for: tests plant files with it.
inline constexpr vl::app::ScryptParams kCheapScrypt{vl::app::VaultKeyShare::kMinN, 8, 1};

class TestComputer {
 public:
  // `syncFolder` empty: no folder chosen. `home` empty: a temporary folder of its own.
  explicit TestComputer(const QString& syncFolder, const QString& home = QString());
  ~TestComputer();

  // Makes the store and the share, and waits for the first sync pass and look at the folder.
  void start();
  // Saves a host and waits until a sync pass has pushed it.
  void saveHost(const QString& name);
  // Runs one sync pass and waits for its end.
  void syncOnce();

  vl::app::HostStore& store() { return *store_; }
  vl::app::VaultKeyShare& share() { return *share_; }
  QString vaultFile() const;
  QString settingsFile() const { return home_ + QStringLiteral("/settings.ini"); }

 private:
  std::unique_ptr<QTemporaryDir> temp_;
  QString home_;
  QString syncFolder_;
  std::unique_ptr<vl::app::HostStore> store_;
  std::unique_ptr<vl::app::VaultKeyShare> share_;
  int passes_ = 0;
};

// Polls with the event loop running.
bool eventually(const std::function<bool()>& cond);

// The names of the store's hosts, sorted.
QStringList hostNames(const vl::app::HostStore& store);

// Writes a sealed key into `folder` at the cheapest derivation.
void plantSealedKey(const QString& folder, const QByteArray& key, const QString& passphrase);

}  // namespace vltest

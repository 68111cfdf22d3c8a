/*
 * Builds and drives a simulated computer for the tests, turning asynchronous store and share work
 * into blocking calls. The constructor only prepares the home folder and its settings file;
 * start() then makes the store and the share, and must come before the calls that use them.
 * Waiting is done by polling with events processed, or by QCoro::waitFor.
 */
#include "VaultKeyTesting.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <QCoro/QCoroTask>

#include <algorithm>

#include "store/FolderSync.h"
#include "wait.h"

using namespace vl::app;

namespace vltest {

bool eventually(const std::function<bool()>& cond) {
  return waitUntil([&] {
    QCoreApplication::processEvents();
    return cond();
  });
}

TestComputer::TestComputer(const QString& syncFolder, const QString& home) : syncFolder_(syncFolder) {
  if (home.isEmpty()) {
    temp_ = std::make_unique<QTemporaryDir>();
    home_ = temp_->path();
  } else {
    home_ = home;
  }
  // This local object writes the file out at the latest when the constructor ends, so the settings
  // opened in start() find the sync folder there.
  QSettings settings(settingsFile(), QSettings::IniFormat);
  if (!syncFolder_.isEmpty()) settings.setValue(kSyncFolderKey, syncFolder_);
}

TestComputer::~TestComputer() {
  // The share was made over the store, so it goes first. Both go while passes_, which the store's
  // signal handler counts up, still exists.
  share_.reset();
  store_.reset();
}

void TestComputer::start() {
  HostStoreOptions options;
  options.vaultDirectory = home_ + QStringLiteral("/vault");
  options.arguments = QStringList{QStringLiteral("vault-key-test")};
  const QString ini = settingsFile();
  // Captures the path by value, so the factory does not depend on this function's locals.
  options.settings = [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); };
  store_ = std::make_unique<HostStore>(std::move(options));
  QObject::connect(store_.get(), &HostStore::syncFinished, [this] { ++passes_; });
  share_ = std::make_unique<VaultKeyShare>(*store_, std::make_unique<QSettings>(ini, QSettings::IniFormat));
  // Without a vault no pass is waited for.
  if (store_->vault()) eventually([this] { return passes_ > 0; });
  QCoro::waitFor(share_->refresh());
}

void TestComputer::saveHost(const QString& name) {
  Host h;
  h.name = name;
  h.hostname = name.toLower() + QStringLiteral(".example.org");
  h.user = QStringLiteral("ada");
  store_->saveHost(h);
  syncOnce();
}

void TestComputer::syncOnce() { QCoro::waitFor(store_->syncNow()); }

QString TestComputer::vaultFile() const { return home_ + QStringLiteral("/vault/vault.json"); }

QStringList hostNames(const HostStore& store) {
  QStringList names;
  for (const Host& h : store.hosts()) names << h.name;
  std::sort(names.begin(), names.end());
  return names;
}

void plantSealedKey(const QString& folder, const QByteArray& key, const QString& passphrase) {
  VaultKeyShare::writeSealedKey(folder, key, passphrase.toUtf8(), kCheapScrypt);
}

}  // namespace vltest

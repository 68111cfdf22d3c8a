// Qt Quick Test program of the vault-key sheet: gives the QML tests a factory of sheets over
// a store on temporary folders, the in-memory keyring and a sync folder of their own.
#include <QDir>
#include <QObject>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <QCoro/QCoroTask>

#include <memory>

#include "SheetTestSetup.h"
#include "VaultKeyTesting.h"
#include "store/SecretStore.h"
#include "vaultkey/VaultKeySheet.h"

using namespace vl::app;

class Sheets : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool offerOpen READ offerOpen NOTIFY recorded)
  Q_PROPERTY(bool sealedKeyPresent READ sealedKeyPresent NOTIFY recorded)

 public:
  Sheets() { setSecretStore(keyring_); }
  ~Sheets() override {
    computer_.reset();
    setSecretStore(nullptr);
  }

  // A sheet on a fresh computer described by `setup`: folder (a sync folder is chosen; default
  // true), sealed (a passphrase: another computer's key sealed under it is in the folder),
  // hosts (names of hosts this computer saved itself).
  // The sheet belongs to the caller's JavaScript.
  Q_INVOKABLE QObject* make(const QVariantMap& setup) {
    computer_.reset();
    sync_ = std::make_unique<QTemporaryDir>();
    const bool folder = setup.value(QStringLiteral("folder"), true).toBool();
    if (setup.contains(QStringLiteral("sealed")))
      vltest::plantSealedKey(sync_->path(), QByteArray(32, '\x44'), setup.value(QStringLiteral("sealed")).toString());
    computer_ = std::make_unique<vltest::TestComputer>(folder ? sync_->path() : QString());
    computer_->start();
    for (const QVariant& name : setup.value(QStringLiteral("hosts")).toList()) computer_->saveHost(name.toString());
    QCoro::waitFor(computer_->share().refresh());
    connect(&computer_->share(), &VaultKeyShare::offerOpenChanged, this, &Sheets::recorded);
    connect(&computer_->share(), &VaultKeyShare::sealedKeyPresentChanged, this, &Sheets::recorded);
    emit recorded();
    auto* s = new VaultKeySheet(computer_->share());
    QQmlEngine::setObjectOwnership(s, QQmlEngine::JavaScriptOwnership);
    return s;
  }

  bool offerOpen() const { return computer_ && computer_->share().offerOpen(); }
  bool sealedKeyPresent() const { return computer_ && computer_->share().sealedKeyPresent(); }

 signals:
  void recorded();

 private:
  std::shared_ptr<MemorySecretStore> keyring_ = std::make_shared<MemorySecretStore>();
  std::unique_ptr<QTemporaryDir> sync_;
  std::unique_ptr<vltest::TestComputer> computer_;
};

class Setup : public SheetTestSetup {
 public:
  Setup()
      : SheetTestSetup(QStringLiteral("sheets"), &sheets_,
                       QStringLiteral("qrc:/Velmora/VaultKey/qml/VaultKeySheet.qml")) {}

 private:
  Sheets sheets_;
};

QUICK_TEST_MAIN_WITH_SETUP(vault_key_sheet, Setup)

#include "quick_main.moc"

// The vault key's part of the app's scene, for the window's tests: the share over the test's
// store, with settings and a sync folder of its own where another computer's sealed key can
// be planted. The store itself does not sync.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QSettings>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <memory>

#include "VaultKeyTesting.h"
#include "store/FolderSync.h"
#include "store/HostStore.h"
#include "store/VaultKeyShare.h"
#include "vaultkey/VaultKeySheet.h"

namespace windowtest {

class VaultKeyScene : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* vaultKeyShare READ shareObject CONSTANT)

 public:
  // Looks at the folder once before it returns.
  explicit VaultKeyScene(vl::app::HostStore& store) {
    auto settings = std::make_unique<QSettings>(home_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    settings->setValue(vl::app::kSyncFolderKey, sync_.path());
    share_ = std::make_unique<vl::app::VaultKeyShare>(store, std::move(settings));
    QQmlEngine::setObjectOwnership(share_.get(), QQmlEngine::CppOwnership);
    QCoro::waitFor(share_->refresh());
  }

  QObject* shareObject() const { return share_.get(); }

  Q_INVOKABLE QObject* newVaultKeySheet() {
    auto* sheet = new vl::app::VaultKeySheet(*share_);
    QQmlEngine::setObjectOwnership(sheet, QQmlEngine::JavaScriptOwnership);
    return sheet;
  }

  // Another computer's key arrives in the folder, sealed under `passphrase`.
  Q_INVOKABLE void plantSealedKey(const QString& passphrase) {
    vltest::plantSealedKey(sync_.path(), QByteArray(32, '\x44'), passphrase);
  }
  // A look at the folder, as after a sync pass, waited for.
  Q_INVOKABLE void refresh() { QCoro::waitFor(share_->refresh()); }

 private:
  QTemporaryDir home_;
  QTemporaryDir sync_;
  std::unique_ptr<vl::app::VaultKeyShare> share_;
};

}  // namespace windowtest

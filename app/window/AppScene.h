// The app's scene: the state objects every window shares, made when the window's content is
// first built (the store first, then the vault key's share over it, then the lock), and the
// one main window controller, made once the app is first unlocked and kept from then on.
#pragma once

#include <QObject>

#include <memory>

#include "window/RootController.h"

namespace vl::app {

class AppLock;
class HostStore;
class UserSettings;
class VaultKeyShare;

class AppScene : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* lock READ lockObject NOTIFY built)
  Q_PROPERTY(QObject* store READ storeObject NOTIFY built)
  Q_PROPERTY(QObject* vaultKeyShare READ vaultKeyShareObject NOTIFY built)

 public:
  // `settings` must outlive the scene. The options go to the window's controller.
  explicit AppScene(UserSettings& settings, RootController::Options options = {}, QObject* parent = nullptr);
  ~AppScene() override;

  // Makes the store, the vault key's share, then the lock; later calls change nothing.
  Q_INVOKABLE void build();
  // The window's controller, made at the first call.
  Q_INVOKABLE QObject* root();
  // A fresh vault key sheet over the share, owned by the caller's JavaScript.
  Q_INVOKABLE QObject* newVaultKeySheet();

  HostStore* store() const { return store_.get(); }
  AppLock* lock() const { return lock_.get(); }
  QObject* lockObject() const;
  QObject* storeObject() const;
  QObject* vaultKeyShareObject() const;

 signals:
  void built();

 private:
  UserSettings& settings_;
  RootController::Options options_;
  std::unique_ptr<HostStore> store_;
  std::unique_ptr<VaultKeyShare> vaultKeyShare_;
  std::unique_ptr<AppLock> lock_;
  std::unique_ptr<RootController> root_;
};

}  // namespace vl::app

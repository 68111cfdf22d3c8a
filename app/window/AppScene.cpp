#include "window/AppScene.h"

#include <QQmlEngine>

#include "lock/AppLock.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"
#include "store/VaultKeyShare.h"
#include "vaultkey/VaultKeySheet.h"

namespace vl::app {

AppScene::AppScene(UserSettings& settings, RootController::Options options, QObject* parent)
    : QObject(parent), settings_(settings), options_(std::move(options)) {}

AppScene::~AppScene() {
  // The window's links and sessions use the store.
  root_.reset();
  lock_.reset();
  vaultKeyShare_.reset();
  store_.reset();
}

void AppScene::build() {
  if (store_) return;
  store_ = std::make_unique<HostStore>();
  vaultKeyShare_ = std::make_unique<VaultKeyShare>(*store_);
  lock_ = std::make_unique<AppLock>(settings_);
  QQmlEngine::setObjectOwnership(store_.get(), QQmlEngine::CppOwnership);
  QQmlEngine::setObjectOwnership(vaultKeyShare_.get(), QQmlEngine::CppOwnership);
  QQmlEngine::setObjectOwnership(lock_.get(), QQmlEngine::CppOwnership);
  emit built();
}

QObject* AppScene::root() {
  build();
  if (!root_) {
    root_ = std::make_unique<RootController>(*store_, settings_, lock_.get(), options_);
    QQmlEngine::setObjectOwnership(root_.get(), QQmlEngine::CppOwnership);
  }
  return root_.get();
}

QObject* AppScene::newVaultKeySheet() {
  build();
  auto* sheet = new VaultKeySheet(*vaultKeyShare_);
  QQmlEngine::setObjectOwnership(sheet, QQmlEngine::JavaScriptOwnership);
  return sheet;
}

QObject* AppScene::lockObject() const { return lock_.get(); }
QObject* AppScene::storeObject() const { return store_.get(); }
QObject* AppScene::vaultKeyShareObject() const { return vaultKeyShare_.get(); }

}  // namespace vl::app

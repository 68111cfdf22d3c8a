// The app's scene: the two state objects every window shares, made when the window's
// content is first built (the store first, then the lock), and the one main window
// controller, made once the app is first unlocked and kept from then on.
#pragma once

#include <QObject>

#include <memory>

#include "window/RootController.h"

namespace vl::app {

class AppLock;
class HostStore;
class UserSettings;

class AppScene : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* lock READ lockObject NOTIFY built)
  Q_PROPERTY(QObject* store READ storeObject NOTIFY built)

 public:
  // `settings` must outlive the scene. The options go to the window's controller.
  explicit AppScene(UserSettings& settings, RootController::Options options = {}, QObject* parent = nullptr);
  ~AppScene() override;

  // Makes the store, then the lock; later calls change nothing.
  Q_INVOKABLE void build();
  // The window's controller, made at the first call.
  Q_INVOKABLE QObject* root();

  HostStore* store() const { return store_.get(); }
  AppLock* lock() const { return lock_.get(); }
  QObject* lockObject() const;
  QObject* storeObject() const;

 signals:
  void built();

 private:
  UserSettings& settings_;
  RootController::Options options_;
  std::unique_ptr<HostStore> store_;
  std::unique_ptr<AppLock> lock_;
  std::unique_ptr<RootController> root_;
};

}  // namespace vl::app

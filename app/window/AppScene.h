// The app's scene: the state objects every window shares, made when the first window's
// content is built (the store first, then the vault key's share over it, then the lock),
// the text-size commands, and the window group: each window is one AppShell.qml with a
// shell of its own (its lock reaction, its sync loop, its main window controller).
#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

#include "window/RootController.h"

class QQmlEngine;

// The start-up steps, one debug line each ("velmora.startup.debug=true" shows them).
Q_DECLARE_LOGGING_CATEGORY(lcStartup)
// One line, "first frame", when a window first shows ("velmora.firstframe.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcFirstFrame)

namespace vl::app {

class AppLock;
class AppShell;
class HostStore;
class ScenePhase;
class TextSize;
class UserSettings;
class VaultKeyShare;
class VaultKeySheet;

// What the scene takes from its surroundings; tests replace any of it.
struct AppSceneOptions {
  // Every window controller's options.
  RootController::Options root;
  // The store; empty: the plain HostStore.
  std::function<std::unique_ptr<HostStore>()> store;
  // The lock over the app's settings; empty: the plain AppLock.
  std::function<std::unique_ptr<AppLock>(UserSettings&)> lock;
  // Whether the app is in front; null: the application's. Must outlive the scene.
  ScenePhase* phase = nullptr;
  // Ends the app once "Quit" has closed every window; empty: QCoreApplication::quit.
  std::function<void()> quit;
};

class AppScene : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the program's one scene")
  Q_MOC_INCLUDE("lock/AppLock.h")
  Q_MOC_INCLUDE("vaultkey/VaultKeySheet.h")
  Q_MOC_INCLUDE("window/AppShell.h")
  Q_MOC_INCLUDE("window/StoreTypes.h")
  Q_MOC_INCLUDE("window/TextSize.h")
  Q_PROPERTY(vl::app::AppLock* lock READ lock NOTIFY built)
  Q_PROPERTY(vl::app::HostStore* store READ store NOTIFY built)
  Q_PROPERTY(vl::app::VaultKeyShare* vaultKeyShare READ vaultKeyShare NOTIFY built)
  Q_PROPERTY(vl::app::TextSize* textSize READ textSizePointer CONSTANT)

 public:
  using Options = AppSceneOptions;

  // `settings` must outlive the scene.
  explicit AppScene(UserSettings& settings, Options options = {}, QObject* parent = nullptr);
  // Closes every window first: their controllers use the store and the lock.
  ~AppScene() override;

  // Makes the store, the vault key's share, then the lock; later calls change nothing.
  Q_INVOKABLE void build();
  // A window's shell, owned by `window` (its QObject parent); builds the scene first.
  Q_INVOKABLE vl::app::AppShell* newShell(QObject* window);
  // A fresh vault key sheet over the share, owned by the caller's JavaScript.
  Q_INVOKABLE vl::app::VaultKeySheet* newVaultKeySheet();

  // Where windows come from: the engine whose root context holds this scene as "scene",
  // and the window's QML. Must outlive the scene's windows.
  void setWindowSource(QQmlEngine* engine, const QUrl& url);
  // One more window ("New Window"); null when it could not be built.
  Q_INVOKABLE QObject* openWindow();
  // A window closed: it goes, with its shell.
  Q_INVOKABLE void closeWindow(QObject* window);
  // "Quit": every window closes, then the app's event loop ends, so that the app leaves
  // the way it does when its last window closes.
  Q_INVOKABLE void quit();
  // The open windows and their shells, in the order opened.
  Q_INVOKABLE QList<QObject*> windows() const;
  QList<AppShell*> shells() const;
  // Quitting: every window's links close their connections, so no command, stream, shell
  // or forward keeps the core at work.
  void closeConnections();

  HostStore* store() const { return store_.get(); }
  AppLock* lock() const { return lock_.get(); }
  TextSize& textSize() const { return *textSize_; }
  VaultKeyShare* vaultKeyShare() const { return vaultKeyShare_.get(); }
  TextSize* textSizePointer() const { return textSize_.get(); }

 signals:
  void built();

 private:
  UserSettings& settings_;
  Options options_;
  std::unique_ptr<HostStore> store_;
  std::unique_ptr<VaultKeyShare> vaultKeyShare_;
  std::unique_ptr<AppLock> lock_;
  std::unique_ptr<TextSize> textSize_;
  QPointer<QQmlEngine> engine_;
  QUrl windowUrl_;
  QList<QPointer<QObject>> windows_;
  QList<QPointer<AppShell>> shells_;
};

}  // namespace vl::app

/*
 * Builds the objects all windows share and keeps track of the windows and their shells. Only the
 * text size exists from the start; build() makes the store, the share and the lock once, and
 * newShell() and newVaultKeySheet() call it before using them. openWindow() works only after
 * setWindowSource() has named an engine that still exists. Windows and shells are held in guarded
 * pointers, as either may be destroyed elsewhere.
 */
#include "window/AppScene.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QWindow>

#include <atomic>

#include "lock/AppLock.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"
#include "store/VaultKeyShare.h"
#include "vaultkey/VaultKeySheet.h"
#include "window/AppShell.h"
#include "window/ScenePhase.h"
#include "window/TextSize.h"

// The feature modules the window's QML imports, in every program that builds the scene.
Q_IMPORT_QML_PLUGIN(Velmora_SymbolsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_TerminalPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_LockPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_EditorPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_VaultKeyPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SnippetsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_LaunchPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_HealthPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_PreviewPlugin)

Q_LOGGING_CATEGORY(lcStartup, "velmora.startup", QtWarningMsg)
Q_LOGGING_CATEGORY(lcFirstFrame, "velmora.firstframe", QtWarningMsg)

namespace vl::app {

AppScene::AppScene(UserSettings& settings, Options options, QObject* parent)
    : QObject(parent),
      settings_(settings),
      options_(std::move(options)),
      textSize_(std::make_unique<TextSize>(settings)) {
  // The unique_ptr owns the object; explicit C++ ownership keeps QML's garbage collector from
  // deleting it too.
  QQmlEngine::setObjectOwnership(textSize_.get(), QQmlEngine::CppOwnership);
}

AppScene::~AppScene() {
  // Deleting a window takes its child shells along and clears their guarded pointers, so the next
  // loop deletes only shells still alive; deleting null does nothing.
  for (const QPointer<QObject>& w : windows_) delete w.data();
  for (const QPointer<AppShell>& s : shells_) delete s.data();
  // The reverse of build(): the share was made over the store, so the store goes last.
  lock_.reset();
  vaultKeyShare_.reset();
  store_.reset();
}

void AppScene::build() {
  if (store_) return;
  store_ = options_.store ? options_.store() : std::make_unique<HostStore>();
  qCDebug(lcStartup) << "store";
  vaultKeyShare_ = std::make_unique<VaultKeyShare>(*store_);
  lock_ = options_.lock ? options_.lock(settings_) : std::make_unique<AppLock>(settings_);
  qCDebug(lcStartup) << "lock";
  QQmlEngine::setObjectOwnership(store_.get(), QQmlEngine::CppOwnership);
  QQmlEngine::setObjectOwnership(vaultKeyShare_.get(), QQmlEngine::CppOwnership);
  QQmlEngine::setObjectOwnership(lock_.get(), QQmlEngine::CppOwnership);
  // Sent once all three are set, so a binding that rereads one of them does not find a half-built
  // scene.
  emit built();
}

AppShell* AppScene::newShell(QObject* window) {
  build();
  ScenePhase& phase = options_.phase ? *options_.phase : ScenePhase::application();
  auto* shell = new AppShell(*store_, *lock_, settings_, phase, options_.root, window);
  QQmlEngine::setObjectOwnership(shell, QQmlEngine::CppOwnership);
  shells_ << shell;
  return shell;
}

VaultKeySheet* AppScene::newVaultKeySheet() {
  build();
  auto* sheet = new VaultKeySheet(*vaultKeyShare_);
  // The sheet has no parent; the JavaScript engine frees it once no script refers to it.
  QQmlEngine::setObjectOwnership(sheet, QQmlEngine::JavaScriptOwnership);
  return sheet;
}

void AppScene::setWindowSource(QQmlEngine* engine, const QUrl& url) {
  engine_ = engine;
  windowUrl_ = url;
}

QObject* AppScene::openWindow() {
  if (!engine_) return nullptr;
  QQmlComponent component(engine_, windowUrl_);
  QObject* window = component.create(engine_->rootContext());
  if (!window) {
    qCWarning(lcStartup) << "the window could not be built:" << component.errorString();
    return nullptr;
  }
  // An invokable's parentless result would otherwise pass to JavaScript and could be collected
  // while the window is open; closeWindow() or the destructor deletes it instead.
  QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
  if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && lcFirstFrame().isDebugEnabled()) {
    // Once, from the thread that swaps (the render thread where there is one).
    auto told = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(
        quick, &QQuickWindow::frameSwapped, quick,
        [told] {
          // exchange() returns false to the first frame only, so later frames log nothing.
          if (!told->exchange(true)) qCDebug(lcFirstFrame) << "first frame";
        },
        Qt::DirectConnection);
  }
  windows_.removeAll(nullptr);
  windows_ << window;
  return window;
}

void AppScene::closeWindow(QObject* window) {
  // A window already taken off the list is ignored, so a repeated close schedules no second
  // deletion.
  if (!window || !windows_.contains(window)) return;
  windows_.removeAll(window);
  // Later: the window is inside its own close handler.
  window->deleteLater();
}

void AppScene::quit() {
  // Newest first, as closing them one by one would.
  const QList<QObject*> open = windows();
  // This walks a copy, since closeWindow() may shorten windows_ while a window closes.
  for (auto it = open.crbegin(); it != open.crend(); ++it)
    if (auto* w = qobject_cast<QWindow*>(*it)) w->close();
  if (options_.quit)
    options_.quit();
  else
    QCoreApplication::quit();
}

QList<QObject*> AppScene::windows() const {
  QList<QObject*> out;
  for (const QPointer<QObject>& w : windows_)
    if (w) out << w.data();
  return out;
}

QList<AppShell*> AppScene::shells() const {
  QList<AppShell*> out;
  for (const QPointer<AppShell>& s : shells_)
    if (s) out << s.data();
  return out;
}

void AppScene::closeConnections() {
  // A shell that has not yet seen the lock open has no root to close.
  for (AppShell* shell : shells())
    if (shell->root()) shell->root()->closeConnections();
}

}  // namespace vl::app

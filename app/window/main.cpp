// The app: start-up in a fixed order (the one-time import of an earlier sandboxed
// edition's data, the one updater, the memory watch, a self test when one is asked for),
// then the first window. The store and the lock are made when that window's content is
// first built; "New Window" opens more windows over the same scene.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExtensionPlugin>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

#include <malloc.h>
#include <sys/prctl.h>

#include "bridge/CoreShutdown.h"
#include "lock/MemoryWatch.h"
#include "preview/WebPreviewCoordinator.h"
#include "selftest/SelfTest.h"
#include "store/AppIdentity.h"
#include "store/SandboxImport.h"
#include "store/SettingsFile.h"
#include "store/UserSettings.h"
#include "store/VaultKey.h"
#include "terminal/TerminalView.h"
#include "window/AppScene.h"
#include "window/DisplayCheck.h"
#include "window/Updater.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

namespace {
constexpr int kQuitWaitMs = 5000;
// By then the start-up's work (building the first view, its first frames, the key lookup)
// is done and what it freed can go back.
constexpr int kStartTrimMs = 2000;
}


int main(int argc, char** argv) {
  // The process holds the vault key, the device key and imported keys: a crash must not
  // write them into a core file, nor may another process of the user read its memory
  // (ptrace, /proc/<pid>/mem). Programs it starts are dumpable again after their exec.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (const QString reason = vl::app::missingDisplay(); !reason.isEmpty()) {
    std::fprintf(stderr, "velmora: %s\n", qPrintable(reason));
    return 1;
  }
  // The web preview's engine shares its graphics context with Qt Quick: set up before the
  // application object exists. As root it runs only without its sandbox.
  vl::app::prepareWebEngine();
  // Qt Quick sizes its texture atlas after the window (2048 x 1024 pixels, 8 MiB, for the
  // first window), though the app's icons fill a small corner of it; an image that does not
  // fit a smaller one gets a texture of its own.
  for (const char* name : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"})
    if (!qEnvironmentVariableIsSet(name)) qputenv(name, "512");
  // A display that cannot be opened ends here with one line, not with Qt's abort.
  vl::app::holdPlatformMessages();
  QGuiApplication app(argc, argv);
  vl::app::releasePlatformMessages();
  vl::app::setApplicationIdentity();
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmora"));
  // The settings of a build that named no organisation come along once.
  vl::app::moveSettingsOfUnnamedOrganization(
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), QSettings().fileName());
  // Before anything writes the settings: a writer killed last time must not hold them up.
  vl::app::clearDeadSettingsWriter(QSettings().fileName());

  vl::app::importSandboxContainer();
  qCDebug(lcStartup) << "sandbox import";
  vl::app::Updater::shared();
  qCDebug(lcStartup) << "updater";
  vl::app::startMemoryWatch();
  qCDebug(lcStartup) << "memory watch";
  vl::app::SelfTest::startIfRequested();
  qCDebug(lcStartup) << "self test";
  // The store's key from the keyring (made there on a first run) while the window is built,
  // not after it on the GUI thread.
  if (!vl::app::SelfTest::isRunning()) vl::app::VaultKey::loadAhead();

  int status = 0;
  {
    vl::app::UserSettings settings;
    // The engine outlives the scene, whose windows it made.
    QQmlApplicationEngine engine;
    vl::app::AppScene scene(settings);
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.rootContext()->setContextProperty(QStringLiteral("scene"), &scene);
    scene.setWindowSource(&engine, QUrl(QStringLiteral("qrc:/Velmora/Window/qml/AppShell.qml")));
    qCDebug(lcStartup) << "window";
    if (!scene.openWindow()) {
      std::fprintf(stderr, "velmora: the window could not be built\n");
      return 1;
    }
    // What the start-up freed stays in the C library's heap unless asked for once.
    QTimer::singleShot(kStartTrimMs, &app, [] { ::malloc_trim(0); });
    status = app.exec();
    vl::app::beginQuit();
    scene.closeConnections();
  }
  // The core's threads end before static objects are destroyed. Past the wait only a
  // connect still under way is left; the process then ends without the static
  // destructors that its thread would race.
  if (!vl::app::shutDownCore(kQuitWaitMs)) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

// The app: one window over the app's scene. Start-up runs the one-time import of an
// earlier sandboxed edition's data, then the memory watch; the store and the lock are made
// when the window's content is first built.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExtensionPlugin>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

#include "lock/MemoryWatch.h"
#include "store/SandboxImport.h"
#include "store/UserSettings.h"
#include "terminal/TerminalView.h"
#include "window/AppScene.h"
#include "window/DisplayCheck.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

int main(int argc, char** argv) {
  if (const QString reason = vl::app::missingDisplay(); !reason.isEmpty()) {
    std::fprintf(stderr, "velmora: %s\n", qPrintable(reason));
    return 1;
  }
  // A display that cannot be opened ends here with one line, not with Qt's abort.
  vl::app::holdPlatformMessages();
  QGuiApplication app(argc, argv);
  vl::app::releasePlatformMessages();
  QGuiApplication::setApplicationName(QStringLiteral("Velmora"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmora"));

  vl::app::importSandboxContainer();
  vl::app::startMemoryWatch();
  vl::app::registerTerminalTypes();

  vl::app::UserSettings settings;
  vl::app::AppScene scene(settings);
  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/"));
  engine.rootContext()->setContextProperty(QStringLiteral("scene"), &scene);
  engine.load(QUrl(QStringLiteral("qrc:/Velmora/Window/qml/AppShell.qml")));
  if (engine.rootObjects().isEmpty()) {
    std::fprintf(stderr, "velmora: the window could not be built\n");
    return 1;
  }
  return app.exec();
}

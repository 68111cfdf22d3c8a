// Qt Quick Test program of the preview sheet: gives the QML tests `preview`, a factory of
// sheets over a real HostLink whose core answers each forward request from a script (a
// late answer waits for its gate), with temporary settings behind the port text.
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <vector>

#include "ForwardFactory.h"
#include "HealthSheetWorld.h"
#include "SheetTestSetup.h"
#include "preview/PreviewSheet.h"
#include "preview/WebPreviewCoordinator.h"

using namespace vl::app;
using namespace healthsheettest;

class Previews : public ForwardFactory {
  Q_OBJECT

 public:
  ~Previews() override { reset(); }

  // A sheet over a fresh server link and fresh settings; the last one made stays until the next.
  Q_INVOKABLE QObject* make() {
    reset();
    world_ = std::make_unique<World>();
    scriptForwards();
    return sheet();
  }
  // The presenter shows the sheet again: a new sheet over the same link and settings.
  Q_INVOKABLE QObject* reopen() { return sheet(); }
  // The presenter lets go of the sheets it made.
  Q_INVOKABLE void release() { sheets_.clear(); }

  Q_INVOKABLE QString storedPort() const { return world_->settings->previewLastPort(); }
  Q_INVOKABLE void store(const QString& text) { world_->settings->setPreviewLastPort(text); }
  Q_INVOKABLE void drop() { world_->link->dropConnection(); }

 private:
  QObject* sheet() {
    auto s = std::make_unique<PreviewSheet>(world_->link, *world_->settings);
    QQmlEngine::setObjectOwnership(s.get(), QQmlEngine::CppOwnership);
    sheets_.push_back(std::move(s));
    return sheets_.back().get();
  }
  void reset() {
    openGates();
    if (world_) coreQueue()->waitForDone();
    QCoreApplication::processEvents();
    sheets_.clear();
    clearScript();
    world_.reset();
  }

  std::unique_ptr<World> world_;
  std::vector<std::unique_ptr<PreviewSheet>> sheets_;
};

class Setup : public SheetTestSetup {
  Q_OBJECT
 public:
  Setup()
      : SheetTestSetup(QStringLiteral("preview"), &factory_,
                       QStringLiteral("qrc:/Velmora/Preview/qml/PreviewSheet.qml")) {
    // made before the application object, as the app does
    prepareWebEngine();
  }

 private:
  Previews factory_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_preview_quick_test, Setup)

#include "moc_ForwardFactory.cpp"
#include "preview_quick_main.moc"

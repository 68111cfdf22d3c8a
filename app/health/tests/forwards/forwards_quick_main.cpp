// Qt Quick Test program of the port forwards sheet: gives the QML tests `forwards`, a
// factory of sheets over a real HostLink whose core answers each forward request from a
// script (a late answer waits for its gate), or over This Computer's link.
#include <QClipboard>
#include <QGuiApplication>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <vector>

#include "ForwardFactory.h"
#include "HealthSheetWorld.h"
#include "SheetTestSetup.h"
#include "health/ForwardsSheet.h"

using namespace vl::app;
using namespace healthsheettest;

class Forwards : public ForwardFactory {
  Q_OBJECT

 public:
  ~Forwards() override { reset(); }

  // A sheet over a fresh server link; the last one made stays until the next.
  Q_INVOKABLE QObject* make() {
    reset();
    world_ = std::make_unique<World>();
    scriptForwards();
    return sheet(world_->link);
  }
  // A sheet over This Computer's link.
  Q_INVOKABLE QObject* makeLocal() {
    reset();
    local_ = std::make_unique<Local>();
    Host h;
    h.local = true;
    HostLink::Options lo;
    lo.settings = local_->settings.get();
    lo.notifier = &local_->notifier;
    local_->link = std::make_shared<HostLink>(h, *local_->store, lo);
    return sheet(local_->link);
  }
  // The presenter shows the sheet again: a new sheet over the same link.
  Q_INVOKABLE QObject* reopen() { return sheet(link()); }

  Q_INVOKABLE int linkForwards() const { return int(link()->forwards().size()); }
  Q_INVOKABLE void drop() { link()->dropConnection(); }
  Q_INVOKABLE QString clipboard() const { return QGuiApplication::clipboard()->text(); }
  Q_INVOKABLE void setClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

 private:
  struct Local {
    vltest::TempDir dir{"vl-forwards-local"};
    RecordingNotifier notifier;
    std::unique_ptr<UserSettings> settings =
        std::make_unique<UserSettings>(QString::fromStdString(dir.file("settings.ini")));
    std::unique_ptr<HostStore> store = healthtest::selftestStore();
    std::shared_ptr<HostLink> link;
  };

  QObject* sheet(std::shared_ptr<HostLink> link) {
    auto s = std::make_unique<ForwardsSheet>(std::move(link));
    QQmlEngine::setObjectOwnership(s.get(), QQmlEngine::CppOwnership);
    sheets_.push_back(std::move(s));
    return sheets_.back().get();
  }
  std::shared_ptr<HostLink> link() const { return world_ ? world_->link : local_->link; }

  void reset() {
    openGates();
    if (world_) coreQueue()->waitForDone();
    sheets_.clear();
    clearScript();
    world_.reset();
    local_.reset();
  }

  std::unique_ptr<World> world_;
  std::unique_ptr<Local> local_;
  std::vector<std::unique_ptr<ForwardsSheet>> sheets_;
};

class Setup : public SheetTestSetup {
  Q_OBJECT
 public:
  Setup()
      : SheetTestSetup(QStringLiteral("forwards"), &factory_,
                       QStringLiteral("qrc:/Velmora/Health/qml/ForwardsSheet.qml")) {}

 private:
  Forwards factory_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_health_forwards_quick_test, Setup)

#include "moc_ForwardFactory.cpp"
#include "forwards_quick_main.moc"

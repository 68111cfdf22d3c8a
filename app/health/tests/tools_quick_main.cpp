// Qt Quick Test program of the tools page: gives the QML tests `tools`, a factory of tools
// pages over a real HostLink whose vlhost answers from a script (late answers wait for
// their gate), with the manual clock and recording actions; and one page over This
// Computer's link with the built vlhost in a temporary HOME.
#include <QObject>
#include <QStringList>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include "HealthSheetWorld.h"
#include "LocalHome.h"
#include "SheetTestSetup.h"
#include "WorldFactory.h"
#include "health/ToolsSheet.h"

using namespace vl::app;
using namespace healthsheettest;

class Pages : public WorldFactory {
  Q_OBJECT

 public:
  ~Pages() override { reset(); }

  // A page over a fresh world; the last one made stays until the next.
  Q_INVOKABLE QObject* make() {
    reset();
    sheet_ = pageOverFreshWorld<ToolsSheet>();
    return sheet_.get();
  }
  // A page over This Computer's link with the built vlhost in a temporary HOME whose sudo,
  // package managers and service manager are refusing stand-ins, and whose npm look-ups go
  // to a closed local port; null when that cannot be set up here (the reason in
  // `localProblem`, starting "skip" when it does not apply to this machine).
  Q_INVOKABLE QObject* makeLocal() {
    reset();
    localProblem_ = LocalHome::unsupported();
    if (!localProblem_.isEmpty()) return nullptr;
    local_ = std::make_unique<LocalHome>("vl-tools");
    local_->standIns({"sudo", "apt-get", "dnf", "systemctl", "npm"});
    sheet_ = local_->page<ToolsSheet>(localProblem_);
    return sheet_.get();
  }
  Q_INVOKABLE QString localProblem() const { return localProblem_; }

  // The presenter lets go of the page.
  Q_INVOKABLE void dropSheet() { sheet_.reset(); }

  // Each command line with its limit: "<arguments> @<ms>".
  QStringList commands() const override {
    QStringList out;
    for (const World::Exec& e : world_->execs())
      out << QString::fromStdString(e.arguments) + QStringLiteral(" @") + QString::number(e.timeoutMs);
    return out;
  }

 private:
  void reset() {
    sheet_.reset();
    local_.reset();
    resetWorld();
  }

  std::unique_ptr<LocalHome> local_;
  QString localProblem_;
  std::unique_ptr<ToolsSheet> sheet_;
};

class Setup : public SheetTestSetup {
  Q_OBJECT
 public:
  Setup()
      : SheetTestSetup(QStringLiteral("tools"), &pages_, QStringLiteral("qrc:/Velmora/Health/qml/ToolsSheet.qml")) {}

 private:
  Pages pages_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_tools_quick_test, Setup)

#include "moc_WorldFactory.cpp"
#include "tools_quick_main.moc"

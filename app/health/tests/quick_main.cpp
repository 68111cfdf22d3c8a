// Qt Quick Test program of the server sheets' kit and the health page: gives the QML tests
// `health`, a factory of health pages over a real HostLink whose vlhost answers from a
// script (late answers wait for their gate), with the manual clock and recording actions.
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <vector>

#include "HealthSheetWorld.h"
#include "SheetTestSetup.h"
#include "health/HealthSheet.h"

using namespace vl::app;
using namespace healthsheettest;

class Pages : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool stale READ stale WRITE setStale)

 public:
  ~Pages() override { reset(); }

  // A page over a fresh world; the last one made stays until the next.
  Q_INVOKABLE QObject* make() {
    reset();
    world_ = std::make_unique<World>();
    sheet_ = std::make_unique<HealthSheet>(world_->link, recordingActions(world_->log));
    sheet_->setClock(world_->clock);
    QQmlEngine::setObjectOwnership(sheet_.get(), QQmlEngine::CppOwnership);
    return sheet_.get();
  }
  // The presenter lets go of the page.
  Q_INVOKABLE void dropSheet() { sheet_.reset(); }
  Q_INVOKABLE bool sheetExists() const { return sheet_ != nullptr; }

  Q_INVOKABLE QString statusLine(const QString& patch = QStringLiteral("{}")) const {
    return QString::fromStdString(healthsheettest::statusLine(patch.toStdString()));
  }
  Q_INVOKABLE QString reposLine(const QStringList& names = {}) const {
    std::vector<std::string> n;
    for (const QString& s : names) n.push_back(s.toStdString());
    return QString::fromStdString(healthsheettest::reposLine(n));
  }
  Q_INVOKABLE QString failureLine(const QString& error) const {
    return QString::fromStdString(healthsheettest::failureLine(error.toStdString()));
  }
  Q_INVOKABLE void reply(const QString& arguments, const QString& out) {
    world_->reply(arguments.toStdString(), out.toStdString());
  }
  // A late answer; open it with open(index).
  Q_INVOKABLE int late(const QString& arguments, const QString& out) {
    gates_.push_back(world_->late(arguments.toStdString(), out.toStdString()));
    return int(gates_.size()) - 1;
  }
  Q_INVOKABLE void open(int gate) { gates_.at(size_t(gate))->open(); }
  Q_INVOKABLE bool waiting(int gate) const { return gates_.at(size_t(gate))->arrivals() > 0; }
  Q_INVOKABLE QStringList commands() const {
    QStringList out;
    for (const std::string& c : world_->commands()) out << QString::fromStdString(c);
    return out;
  }
  Q_INVOKABLE QStringList calls() const { return world_->log->calls; }
  Q_INVOKABLE void advance(int ms) { world_->clock.advance(std::chrono::milliseconds(ms)); }
  Q_INVOKABLE void note(const QString& text) { sheet_->setProblemNote(text); }
  Q_INVOKABLE void setWorking(const QString& what) {
    sheet_->setWorking(what.isEmpty() ? std::nullopt : std::optional<QString>(what));
  }
  bool stale() const { return world_->link->healthStale; }
  void setStale(bool v) { world_->link->healthStale = v; }

 private:
  void reset() {
    sheet_.reset();
    if (world_) world_->openAll();
    gates_.clear();
    world_.reset();
  }

  std::unique_ptr<World> world_;
  std::unique_ptr<HealthSheet> sheet_;
  std::vector<std::shared_ptr<fakecore::Gate>> gates_;
};

class Setup : public SheetTestSetup {
  Q_OBJECT
 public:
  Setup() : SheetTestSetup(QStringLiteral("health"), &pages_, QStringLiteral("qrc:/velmora/health/HealthSheet.qml")) {}

 private:
  Pages pages_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_health_quick_test, Setup)

#include "quick_main.moc"

// Qt Quick Test program of the history sheet: gives the QML tests `history`, a factory of
// history sheets over a real HostLink whose connection is the fake core's, answering the
// history line from a script (a late answer waits for its gate), with a recording insert.
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <vector>

#include "HealthSheetWorld.h"
#include "SheetTestSetup.h"
#include "WorldFactory.h"
#include "health/HistorySheet.h"

using namespace vl::app;
using namespace healthsheettest;

class Sheets : public WorldFactory {
  Q_OBJECT

 public:
  ~Sheets() override { reset(); }

  // A sheet over a fresh world; the last one made stays until the next.
  Q_INVOKABLE QObject* make() {
    reset();
    world_ = std::make_unique<World>();
    inserted_.clear();
    sheet_ = std::make_unique<HistorySheet>(world_->link, [this](const QString& text) { inserted_ << text; });
    QQmlEngine::setObjectOwnership(sheet_.get(), QQmlEngine::CppOwnership);
    return sheet_.get();
  }
  // The history line prints `out`.
  Q_INVOKABLE void reply(const QString& out) { world_->reply(HistorySheet::kCommand, out.toStdString()); }
  // The same, once its gate opens (open(index)).
  Q_INVOKABLE int late(const QString& out) {
    return keep(world_->late(HistorySheet::kCommand, out.toStdString()));
  }
  // The command fails in the core (its time limit passed).
  Q_INVOKABLE void failCommand() {
    world_->replyRaw(HistorySheet::kCommand, R"({"code":"timeout","error":"The command took too long.","ok":false})");
  }
  Q_INVOKABLE QStringList inserted() const { return inserted_; }

 private:
  void reset() {
    sheet_.reset();
    resetWorld();
  }

  std::unique_ptr<HistorySheet> sheet_;
  QStringList inserted_;
};

class Setup : public SheetTestSetup {
  Q_OBJECT
 public:
  Setup()
      : SheetTestSetup(QStringLiteral("history"), &sheets_,
                       QStringLiteral("qrc:/Velmora/Health/qml/HistorySheet.qml")) {}

 private:
  Sheets sheets_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_health_history_quick_test, Setup)

#include "moc_WorldFactory.cpp"
#include "history_quick_main.moc"

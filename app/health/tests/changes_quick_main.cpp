// Qt Quick Test program of the git changes sheet and the diff page: gives the QML tests
// `changes`, a factory of both over a real HostLink whose vlhost answers from a script
// (late answers wait for their gate), with the command lines and limits it was sent.
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <vector>

#include "HealthSheetWorld.h"
#include "SheetTestSetup.h"
#include "WorldFactory.h"
#include "health/ChangesSheetModel.h"
#include "health/DiffViewModel.h"

using namespace vl::app;
using namespace healthsheettest;

class Changes : public WorldFactory {
  Q_OBJECT

 public:
  ~Changes() override { reset(); }

  // A sheet of /srv/p titled after the page "api", over a fresh world; it stays until the next.
  Q_INVOKABLE QObject* make() {
    reset();
    world_ = std::make_unique<World>();
    sheet_ = std::make_unique<ChangesSheetModel>(world_->link, QStringLiteral("/srv/p"), QStringLiteral("api"));
    QQmlEngine::setObjectOwnership(sheet_.get(), QQmlEngine::CppOwnership);
    return sheet_.get();
  }
  // A diff page of one file in /srv/p, over a fresh world.
  Q_INVOKABLE QObject* makeDiff(const QString& path) {
    reset();
    world_ = std::make_unique<World>();
    diff_ = std::make_unique<DiffViewModel>(world_->link, QStringLiteral("/srv/p"),
                                            GitStatus::File{path, QStringLiteral("M")});
    QQmlEngine::setObjectOwnership(diff_.get(), QQmlEngine::CppOwnership);
    return diff_.get();
  }

  // A status reply: `files` holds [path, status] pairs.
  Q_INVOKABLE QString statusLine(const QString& branch, const QVariantList& files) const {
    nlohmann::json list = nlohmann::json::array();
    for (const QVariant& f : files) {
      const QVariantList pair = f.toList();
      list.push_back({{"path", pair.value(0).toString().toStdString()}, {"status", pair.value(1).toString().toStdString()}});
    }
    return QString::fromStdString(nlohmann::json{{"ok", true}, {"branch", branch.toStdString()}, {"files", list}}.dump());
  }
  Q_INVOKABLE QString diffLine(const QString& diff, bool truncated) const {
    return QString::fromStdString(
        nlohmann::json{{"ok", true}, {"diff", diff.toStdString()}, {"truncated", truncated}}.dump());
  }
  Q_INVOKABLE QString doneLine() const { return QStringLiteral(R"({"ok":true,"summary":"done"})"); }
  // The time limit of the last command sent as `arguments`; -1 when none was.
  Q_INVOKABLE int limitOf(const QString& arguments) const {
    int limit = -1;
    for (const World::Exec& e : world_->execs())
      if (e.arguments == arguments.toStdString()) limit = e.timeoutMs;
    return limit;
  }
  // How many diff pages the sheet holds now.
  Q_INVOKABLE int diffPages() const { return sheet_ ? int(sheet_->findChildren<DiffViewModel*>().size()) : 0; }

 private:
  void reset() {
    sheet_.reset();
    diff_.reset();
    resetWorld();
  }

  std::unique_ptr<ChangesSheetModel> sheet_;
  std::unique_ptr<DiffViewModel> diff_;
};

class Setup : public SheetTestSetup {
  Q_OBJECT
 public:
  Setup()
      : SheetTestSetup(QStringLiteral("changes"), &changes_,
                       QStringLiteral("qrc:/Velmora/Health/qml/ChangesSheet.qml")) {}

 private:
  Changes changes_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_health_changes_quick_test, Setup)

#include "moc_WorldFactory.cpp"
#include "changes_quick_main.moc"

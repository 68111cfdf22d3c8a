// Qt Quick Test program of the host page's small sheets: gives the QML tests `switchers`,
// which makes quick switcher controllers over the chats and projects a test names and
// records what they pick.
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include "QuickTestSetup.h"
#include "terminal/TerminalView.h"
#include "window/QuickSwitcher.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

using namespace vl::app;

class Switchers : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList picks READ picks NOTIFY picked)

 public:
  // A switcher over `projects` (folder paths) and `chats` (maps of "id", "dir", "title").
  Q_INVOKABLE QObject* make(const QStringList& projects, const QVariantList& chats) {
    QList<RepoInfo> repos;
    for (const QString& p : projects) repos << RepoInfo{p, QStringLiteral("main"), 0};
    QList<ChatInfo> list;
    for (const QVariant& v : chats) {
      const QVariantMap m = v.toMap();
      ChatInfo c;
      c.id = m.value(QStringLiteral("id")).toString();
      c.dir = m.value(QStringLiteral("dir")).toString();
      c.title = m.value(QStringLiteral("title")).toString();
      list << c;
    }
    picks_.clear();
    switcher_ = std::make_unique<QuickSwitcher>(list, repos, [this](const QuickSwitcher::Pick& p) {
      picks_ << (p.chat() ? QStringLiteral("chat:") + p.chat()->id : QStringLiteral("project:") + p.project()->path);
      emit picked();
    });
    QQmlEngine::setObjectOwnership(switcher_.get(), QQmlEngine::CppOwnership);
    return switcher_.get();
  }
  QStringList picks() const { return picks_; }
  Q_INVOKABLE void reset() { switcher_.reset(); }

 signals:
  void picked();

 private:
  std::unique_ptr<QuickSwitcher> switcher_;
  QStringList picks_;
};

class Setup : public windowtest::QuickTestSetup {
  Q_OBJECT
 public:
  Setup() : QuickTestSetup(QStringLiteral("switchers"), &switchers_) {}

 private:
  Switchers switchers_;
};

QUICK_TEST_MAIN_WITH_SETUP(host_sheets, Setup)

#include "sheets_quick_main.moc"

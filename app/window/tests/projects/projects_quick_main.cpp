// Qt Quick Test program of the Projects, project and Agents pages: gives the QML tests
// `projectsFixture`, which makes a host page over a real store on a temporary folder and a
// link that never connects, whose projects, chats, hidden items, scanning flag, server info,
// busy text and message the test sets.
#include <QQmlExtensionPlugin>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <optional>

#include "HostPageFixture.h"
#include "LaunchTestSupport.h"
#include "QuickTestSetup.h"
#include "WindowTestSupport.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "terminal/TerminalView.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

using namespace vl::app;

class ProjectsFixture : public QObject, windowtest::HostPageFixture {
  Q_OBJECT

 public:
  ~ProjectsFixture() override { reset(); }

  Q_INVOKABLE QObject* make() {
    reset();
    makePage(HostDetailView::Selection{}, Connect::asUsual, QString());
    return page_.get();
  }
  // Folder paths; each project's branch is "main" and the one named "dirty" has changes.
  Q_INVOKABLE void setRepos(const QStringList& paths) {
    QList<RepoInfo> list;
    for (const QString& p : paths) list << RepoInfo{p, QStringLiteral("main"), p.endsWith(QLatin1String("dirty")) ? 2 : 0};
    link_->setRepos(list);
  }
  // Maps of "id", "dir", "title" and "ago" (seconds before the clock's now).
  Q_INVOKABLE void setChats(const QVariantList& chats) {
    const int64_t now = int64_t(fx_->clock.nowDateTime().toSecsSinceEpoch());
    QList<ChatInfo> list;
    for (const QVariant& v : chats) {
      const QVariantMap m = v.toMap();
      ChatInfo c;
      c.id = m.value(QStringLiteral("id")).toString();
      c.dir = m.value(QStringLiteral("dir")).toString();
      c.title = m.value(QStringLiteral("title"), QStringLiteral("A chat")).toString();
      c.updated = now - m.value(QStringLiteral("ago"), 0).toLongLong();
      list << c;
    }
    link_->setChats(list);
  }
  Q_INVOKABLE void hideProjects(const QStringList& paths) {
    HiddenItems h = fx_->store->hidden(host_.id);
    h.projects = paths;
    fx_->store->saveHidden(h);
  }
  Q_INVOKABLE void setScanning(bool on) { link_->setScanning(on); }
  Q_INVOKABLE void setInfoKnown() { link_->setHostInfo(HostInfo{}); }
  Q_INVOKABLE void setBusy(const QString& text) { link_->setBusy(text.isEmpty() ? std::nullopt : std::optional(text)); }
  Q_INVOKABLE void setMessage(const QString& text) {
    link_->setSetupMessage(text.isEmpty() ? std::nullopt : std::optional(text));
  }
  Q_INVOKABLE bool showsAddProject() const { return page_->showAddProject(); }
  Q_INVOKABLE bool showsHidden() const { return page_->showHidden(); }

  Q_INVOKABLE void reset() { resetPage(); }
};

class Setup : public windowtest::QuickTestSetup {
  Q_OBJECT
 public:
  Setup() : QuickTestSetup(QStringLiteral("projectsFixture"), &fixture_) {}

 private:
  ProjectsFixture fixture_;
};

QUICK_TEST_MAIN_WITH_SETUP(projects_pages, Setup)

#include "projects_quick_main.moc"

// Qt Quick Test program of the home page: gives the QML tests `home`, which makes a host
// page controller over a real store on a temporary folder (in-memory keyring) and a link
// whose published values the test sets; the link's connect step fails at once.
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlExtensionPlugin>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <optional>

#include "FakeCore.h"
#include "HostPageFixture.h"
#include "LaunchTestSupport.h"
#include "QuickTestSetup.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "bridge/CoreQueue.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

using namespace vl::app;

class Home : public QObject, windowtest::HostPageFixture {
  Q_OBJECT
  Q_PROPERTY(QString selected READ selected NOTIFY selectedChanged)

 public:
  ~Home() override { reset(); }

  // A fresh store, server and host page; the link is idle and lists nothing.
  Q_INVOKABLE QObject* make() {
    reset();
    HostDetailView::Selection s{[this] { return selected_; },
                                [this](std::optional<SessionTarget> t) {
                                  selected_ = t;
                                  emit selectedChanged();
                                }};
    makePage(std::move(s), Connect::failsOffline);
    return page_.get();
  }

  // The link's lists: chats as {id, dir, title, name, status}, projects as {path, branch,
  // dirty}.
  Q_INVOKABLE void setChats(const QVariantList& rows) {
    QList<ChatInfo> out;
    for (const QVariant& v : rows) {
      const QVariantMap m = v.toMap();
      ChatInfo c;
      c.id = m.value(QStringLiteral("id")).toString();
      c.dir = m.value(QStringLiteral("dir")).toString();
      c.title = m.value(QStringLiteral("title")).toString();
      if (m.contains(QStringLiteral("name"))) c.name = m.value(QStringLiteral("name")).toString();
      if (m.contains(QStringLiteral("status"))) c.status = m.value(QStringLiteral("status")).toString();
      c.updated = std::chrono::duration_cast<std::chrono::seconds>(fx_->clock.now().time_since_epoch()).count() - 7200;
      out << c;
    }
    link_->setChats(out);
  }
  Q_INVOKABLE void setProjects(const QVariantList& rows) {
    QList<RepoInfo> out;
    for (const QVariant& v : rows) {
      const QVariantMap m = v.toMap();
      out << RepoInfo{m.value(QStringLiteral("path")).toString(), m.value(QStringLiteral("branch")).toString(),
                      m.value(QStringLiteral("dirty")).toLongLong()};
    }
    link_->setRepos(out);
  }
  // The server's info, with these providers installed and signed in.
  Q_INVOKABLE void setInfo(const QStringList& ready) {
    HostInfo i;
    i.home = QStringLiteral("/home/me");
    for (const QString& id : ready) {
      i.tools.insert(id, ToolInfo{});
      i.signedIn.insert(id, true);
    }
    link_->setHostInfo(i);
  }
  Q_INVOKABLE void setLive(const QStringList& names) { link_->setLiveSessions(QSet<QString>(names.begin(), names.end())); }
  // An array of phrases, or null for none yet.
  Q_INVOKABLE void setAttention(const QVariant& list) {
    link_->setHealthAttention(list.isNull() || !list.isValid() ? std::nullopt
                                                               : std::optional<QStringList>(list.toStringList()));
  }
  QString selected() const { return selected_ ? selected_->title : QString(); }

  Q_INVOKABLE void reset() {
    page_.reset();
    if (link_) bridgetest::spinUntil([this] { return !link_->scanning(); });
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
    if (fx_) fx_->clock.advance(std::chrono::hours(2));
    link_.reset();
    settings_.reset();
    fx_.reset();
    selected_.reset();
  }

 signals:
  void selectedChanged();

 private:
  std::optional<SessionTarget> selected_;
};

class Setup : public windowtest::QuickTestSetup {
  Q_OBJECT
 public:
  Setup() : QuickTestSetup(QStringLiteral("home"), &home_, fakecore::reset) {}

 public slots:
  void cleanupTestCase() { home_.reset(); }

 private:
  Home home_;
};

QUICK_TEST_MAIN_WITH_SETUP(home_page, Setup)

#include "home_quick_main.moc"

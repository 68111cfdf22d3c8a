// Qt Quick Test program of the Chats page: gives the QML tests `chatsFixture`, which makes a
// host page over a real store on a temporary folder and a link that never connects, with
// the chats, projects, pins and hidden ids a test names, and records what gets selected.
#include <QQmlContext>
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

class ChatsFixture : public QObject, windowtest::HostPageFixture {
  Q_OBJECT
  Q_PROPERTY(QString selected READ selected NOTIFY selectedChanged)

 public:
  ~ChatsFixture() override { reset(); }

  // A fresh page; `chats` as setChats() takes them.
  Q_INVOKABLE QObject* make(const QVariantList& chats) {
    reset();
    HostDetailView::Selection s{[this] { return target_; },
                                [this](std::optional<SessionTarget> t) {
                                  target_ = t;
                                  emit selectedChanged();
                                }};
    makePage(std::move(s), Connect::asUsual, QString());
    setChats(chats);
    return page_.get();
  }
  // Maps of "id", and optional "dir", "title", "name", "last", "status", "ago" (seconds
  // before the clock's now).
  Q_INVOKABLE void setChats(const QVariantList& chats) {
    const int64_t now = int64_t(fx_->clock.nowDateTime().toSecsSinceEpoch());
    QList<ChatInfo> list;
    for (const QVariant& v : chats) {
      const QVariantMap m = v.toMap();
      ChatInfo c;
      c.id = m.value(QStringLiteral("id")).toString();
      c.dir = m.value(QStringLiteral("dir"), QStringLiteral("/srv/app")).toString();
      c.title = m.value(QStringLiteral("title"), QStringLiteral("A chat")).toString();
      if (m.contains(QStringLiteral("name"))) c.name = m.value(QStringLiteral("name")).toString();
      if (m.contains(QStringLiteral("last"))) c.last = m.value(QStringLiteral("last")).toString();
      if (m.contains(QStringLiteral("status"))) c.status = m.value(QStringLiteral("status")).toString();
      c.updated = now - m.value(QStringLiteral("ago"), 0).toLongLong();
      list << c;
    }
    link_->setChats(list);
  }
  // `n` chats "c0" … of now.
  Q_INVOKABLE void setManyChats(int n) {
    QVariantList list;
    for (int i = 0; i < n; ++i) list << QVariantMap{{QStringLiteral("id"), QStringLiteral("c%1").arg(i)}};
    setChats(list);
  }
  Q_INVOKABLE void setHidden(const QStringList& chats, const QStringList& projects, const QStringList& pinned) {
    HiddenItems h = fx_->store->hidden(host_.id);
    h.chats = chats;
    h.projects = projects;
    h.pinned = pinned;
    fx_->store->saveHidden(h);
  }
  Q_INVOKABLE QStringList pinned() const { return fx_->store->hidden(host_.id).pinned.value_or(QStringList()); }
  Q_INVOKABLE QStringList hiddenChats() const { return fx_->store->hidden(host_.id).chats; }
  Q_INVOKABLE QStringList hiddenProjects() const { return fx_->store->hidden(host_.id).projects; }
  Q_INVOKABLE QString renaming() const { return page_->renaming() ? page_->renaming()->id : QString(); }
  Q_INVOKABLE QString deleting() const { return page_->deleting() ? page_->deleting()->id : QString(); }
  Q_INVOKABLE bool showsHidden() const { return page_->showHidden(); }
  Q_INVOKABLE bool showsAddProject() const { return page_->showAddProject(); }
  QString selected() const { return target_ && target_->resume ? *target_->resume : QString(); }

  Q_INVOKABLE void reset() {
    resetPage();
    target_.reset();
  }

 signals:
  void selectedChanged();

 private:
  std::optional<SessionTarget> target_;
};

class Setup : public windowtest::QuickTestSetup {
  Q_OBJECT
 public:
  Setup() : QuickTestSetup(QStringLiteral("chatsFixture"), &fixture_) {}

 private:
  ChatsFixture fixture_;
};

QUICK_TEST_MAIN_WITH_SETUP(chats_page, Setup)

#include "chats_quick_main.moc"

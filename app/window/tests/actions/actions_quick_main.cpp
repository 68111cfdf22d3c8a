// Qt Quick Test program of the host page's chat alerts and its two small sheets: gives the
// QML tests `actions`, which makes a host page over a real store on a temporary folder and
// a link whose connect fails at once ("offline"), with the chats and hidden items a test
// names, and secret sheets whose save and dismissal it records.
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <optional>

#include "HostPageFixture.h"
#include "LaunchTestSupport.h"
#include "QuickTestSetup.h"
#include "WindowTestSupport.h"
#include "link/ProviderPack.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "terminal/TerminalView.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"
#include "window/SecretSheet.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

using namespace vl::app;

class ActionsFixture : public QObject, windowtest::HostPageFixture {
  Q_OBJECT
  Q_PROPERTY(QStringList saves READ saves NOTIFY recorded)
  Q_PROPERTY(int dismissals READ dismissals NOTIFY recorded)

 public:
  ~ActionsFixture() override { reset(); }

  // A fresh page; `chats` are maps of "id", "title" and optional "name".
  Q_INVOKABLE QObject* make(const QVariantList& chats) {
    reset();
    makePage(HostDetailView::Selection{}, Connect::failsOffline);
    QList<ChatInfo> list;
    for (const QVariant& v : chats) {
      const QVariantMap m = v.toMap();
      ChatInfo c;
      c.id = m.value(QStringLiteral("id")).toString();
      c.dir = QStringLiteral("/srv/app");
      c.title = m.value(QStringLiteral("title"), QStringLiteral("A chat")).toString();
      if (m.contains(QStringLiteral("name"))) c.name = m.value(QStringLiteral("name")).toString();
      list << c;
    }
    link_->setChats(list);
    return page_.get();
  }
  Q_INVOKABLE void setHidden(const QStringList& chats, const QStringList& projects, const QStringList& pinned) {
    HiddenItems h = fx_->store->hidden(host_.id);
    h.chats = chats;
    h.projects = projects;
    h.pinned = pinned;
    fx_->store->saveHidden(h);
  }
  Q_INVOKABLE QStringList hiddenChats() const { return fx_->store->hidden(host_.id).chats; }
  Q_INVOKABLE QStringList hiddenProjects() const { return fx_->store->hidden(host_.id).projects; }
  Q_INVOKABLE bool pinsAbsent() const { return !fx_->store->hidden(host_.id).pinned.has_value(); }
  Q_INVOKABLE void showHidden() { page_->setShowHidden(true); }
  // The first provider's API key, as the Agents page asks for it.
  Q_INVOKABLE void askForKey() {
    const ProviderPack& p = ProviderPack::all().front();
    page_->setKeyEntry(HostDetailView::KeyEntry{p, p.apiKeyName, QStringLiteral("API key")});
  }
  Q_INVOKABLE bool keyEntry() const { return page_->keyEntry().has_value(); }
  Q_INVOKABLE QString providerName() const { return ProviderPack::all().front().name; }

  // A secret sheet of its own that records what it hands on.
  Q_INVOKABLE QObject* makeSecret(const QString& title) {
    saves_.clear();
    dismissals_ = 0;
    secret_ = std::make_unique<SecretSheet>(
        title,
        [this](QString v) {
          saves_ << v;
          emit recorded();
        },
        [this] {
          ++dismissals_;
          emit recorded();
        });
    QQmlEngine::setObjectOwnership(secret_.get(), QQmlEngine::CppOwnership);
    return secret_.get();
  }
  QStringList saves() const { return saves_; }
  int dismissals() const { return dismissals_; }

  // The window controller the host view binds to, over the last page's store.
  Q_INVOKABLE vl::app::RootController* window() { return pageWindow(); }

  Q_INVOKABLE void reset() {
    secret_.reset();
    resetPage();
  }

 signals:
  void recorded();

 private:
  std::unique_ptr<SecretSheet> secret_;
  QStringList saves_;
  int dismissals_ = 0;
};

class Setup : public windowtest::QuickTestSetup {
  Q_OBJECT
 public:
  Setup() : QuickTestSetup(QStringLiteral("actions"), &fixture_) {}

 private:
  ActionsFixture fixture_;
};

QUICK_TEST_MAIN_WITH_SETUP(chat_actions, Setup)

#include "actions_quick_main.moc"

// Qt Quick Test program of the running agents' rows: gives the QML tests `agentRows`, which
// makes a window controller over a real store on a temporary folder with one saved server,
// and rows of that server's link whose chats and current target the test sets and whose
// opened chats it records.
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <optional>

#include "LaunchTestSupport.h"
#include "QuickTestSetup.h"
#include "WindowTestSupport.h"
#include "store/UserSettings.h"
#include "terminal/TerminalView.h"
#include "window/AgentRows.h"
#include "window/HostTargets.h"
#include "window/RootController.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ChatPlugin)

using namespace vl::app;

class AgentRowsFixture : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList opened READ opened NOTIFY openedChanged)

 public:
  ~AgentRowsFixture() override { reset(); }

  Q_INVOKABLE QObject* make() {
    reset();
    fx_ = std::make_unique<launchtest::StoreOnDisk>();
    settings_ = std::make_unique<UserSettings>(QString::fromStdString(fx_->dir.file("app.conf")));
    RootController::Options o;
    o.factory.emplace(windowtest::standInSessions());
    o.linkOptions.clock = &fx_->clock;
    o.linkOptions.settings = settings_.get();
    window_ = std::make_unique<RootController>(*fx_->store, *settings_, nullptr, std::move(o));
    host_ = Host{};
    host_.name = QStringLiteral("box");
    host_.hostname = QStringLiteral("box.example");
    fx_->store->saveHost(host_);
    link_ = window_->registry().link(host_, *fx_->store);
    rows_ = std::make_unique<AgentRows>(link_, *window_, [this](const ChatInfo& c) {
      opened_ << c.id;
      emit openedChanged();
    });
    QQmlEngine::setObjectOwnership(rows_.get(), QQmlEngine::CppOwnership);
    return rows_.get();
  }
  // Maps of "id", "status", "title", optional "name" and "dir" (default "/srv/app").
  Q_INVOKABLE void setChats(const QVariantList& chats) {
    QList<ChatInfo> list;
    for (const QVariant& v : chats) {
      const QVariantMap m = v.toMap();
      ChatInfo c;
      c.id = m.value(QStringLiteral("id")).toString();
      c.dir = m.value(QStringLiteral("dir"), QStringLiteral("/srv/app")).toString();
      c.title = m.value(QStringLiteral("title"), QStringLiteral("A chat")).toString();
      if (m.contains(QStringLiteral("name"))) c.name = m.value(QStringLiteral("name")).toString();
      if (m.contains(QStringLiteral("status"))) {
        c.status = m.value(QStringLiteral("status")).toString();
        c.agent = QStringLiteral("a-") + c.id;
      }
      list << c;
    }
    link_->setChats(list);
  }
  // The window shows the chat of that id, a project folder (""), or nothing (undefined).
  Q_INVOKABLE void showChat(const QVariant& id) {
    if (!id.isValid() || id.isNull()) {
      window_->setTarget(std::nullopt);
      return;
    }
    if (id.toString().isEmpty()) {
      window_->setTarget(HostTargets::project(host_.id, QStringLiteral("/srv/app")));
      return;
    }
    ChatInfo c;
    c.id = id.toString();
    c.dir = QStringLiteral("/srv/app");
    window_->setTarget(SessionTarget(host_, c));
  }
  QStringList opened() const { return opened_; }

  Q_INVOKABLE void reset() {
    rows_.reset();
    link_.reset();
    window_.reset();
    settings_.reset();
    fx_.reset();
    opened_.clear();
  }

 signals:
  void openedChanged();

 private:
  std::unique_ptr<launchtest::StoreOnDisk> fx_;
  std::unique_ptr<UserSettings> settings_;
  std::unique_ptr<RootController> window_;
  Host host_;
  std::shared_ptr<HostLink> link_;
  std::unique_ptr<AgentRows> rows_;
  QStringList opened_;
};

class Setup : public windowtest::QuickTestSetup {
  Q_OBJECT
 public:
  Setup() : QuickTestSetup(QStringLiteral("agentRows"), &fixture_) {}

 private:
  AgentRowsFixture fixture_;
};

QUICK_TEST_MAIN_WITH_SETUP(agent_rows, Setup)

#include "agent_rows_quick_main.moc"

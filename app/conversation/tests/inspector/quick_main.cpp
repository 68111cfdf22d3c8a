// Qt Quick Test program of the chat's details panel: the Velmora.Conversation module over a
// real session model on the fake core's link, given to the tests as `inspectorTest`, which
// makes sessions, sets their published values as the agent's records would, sets the
// server's launch options, and drives the lock's scripted owner check through its real
// prompt (allowing, refusing, cancelling, or a computer that cannot check its owner).
#include <QDateTime>
#include <QGuiApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QVariant>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <optional>

#include "FakeCore.h"
#include "HelperTesting.h"
#include "LockTestSupport.h"
#include "conversation/ChatInspector.h"
#include "lock/PasswordPrompt.h"
#include "sessions/AgentSessionModel.h"
#include "store/Clock.h"
#include "store/UserSettings.h"

Q_IMPORT_QML_PLUGIN(Velmora_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)

using namespace vl::app;

namespace {

std::optional<QString> textOrNone(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return std::nullopt;
  return v.toString();
}

std::optional<PlanUsage::Window> windowOf(const QVariant& used, const QDateTime& resets) {
  if (!used.isValid() || used.isNull()) return std::nullopt;
  PlanUsage::Window w;
  w.used = used.toDouble();
  if (resets.isValid()) w.resets = resets;
  return w;
}

}  // namespace

class InspectorTest : public QObject {
  Q_OBJECT
  Q_PROPERTY(vl::app::AgentSessionModel* session READ session NOTIFY sessionChanged)
  Q_PROPERTY(vl::app::PasswordPrompt* prompt READ prompt CONSTANT)
  Q_PROPERTY(int checks READ checks)
  Q_PROPERTY(int finished READ finished)

 public:
  explicit InspectorTest(const QString& settingsFile) : settings_(settingsFile) {
    fakecore::reset();
    store_ = helpertest::inertStore();
    link_ = std::shared_ptr<HostLink>(helpertest::coreLink(*store_).release());
    check_.setPrompt(&prompt_);
    ChatInspector::useOwnerCheck(&check_);
    ChatInspector::useClock(&clock_);
  }
  ~InspectorTest() override {
    ChatInspector::useOwnerCheck(nullptr);
    ChatInspector::useClock(nullptr);
    check_.setPrompt(nullptr);
    model_.reset();
    link_.reset();
    store_.reset();
  }

  AgentSessionModel* session() const { return model_.get(); }
  PasswordPrompt* prompt() { return &prompt_; }
  int checks() const { return check_.checks; }
  int finished() const { return check_.finished; }

  // A fresh session titled "Shop", in `folder` (none when empty); the launch options and
  // the check are reset too.
  Q_INVOKABLE vl::app::AgentSessionModel* newSession(const QString& folder) {
    SessionTarget t;
    t.hostID = link_->host().id;
    t.name = QStringLiteral("shop");
    t.title = QStringLiteral("Shop");
    if (!folder.isEmpty()) t.path = folder;
    Host reset = link_->host();
    reset.launch.reset();
    reset.projectLaunch.reset();
    link_->setHost(std::move(reset));
    check_.isAvailable = true;
    check_.checks = check_.finished = 0;
    check_.reasons.clear();
    model_ = std::make_unique<AgentSessionModel>(t, link_, &clock_);
    model_->setSettings(&settings_);
    // the test keeps it, not the script that asked
    QQmlEngine::setObjectOwnership(model_.get(), QQmlEngine::CppOwnership);
    emit sessionChanged();
    return model_.get();
  }
  Q_INVOKABLE void dropSession() {
    model_.reset();
    emit sessionChanged();
  }

  // The server's permission and the one of the session's folder; empty: none saved.
  Q_INVOKABLE void setLaunch(const QString& server, const QString& folder) {
    Host edited = link_->host();
    if (!server.isEmpty()) {
      LaunchOptions o;
      o.permission = server;
      edited.launch = o;
    }
    if (!folder.isEmpty() && model_ && model_->target().path) {
      LaunchOptions o;
      o.permission = folder;
      edited.projectLaunch = QMap<QString, LaunchOptions>{{*model_->target().path, o}};
    }
    link_->setHost(std::move(edited));
    emit link_->hostChanged();
  }

  // null or undefined: absent
  Q_INVOKABLE void setLiveMode(const QVariant& v) { model_->setLiveMode(textOrNone(v)); }
  Q_INVOKABLE void setEffort(const QVariant& v) { model_->setEffortValue(textOrNone(v)); }
  Q_INVOKABLE void setModelChoice(const QString& v) { model_->setModelChoice(v); }
  Q_INVOKABLE void setModelID(const QVariant& v) { model_->setModelID(textOrNone(v)); }
  Q_INVOKABLE void setContext(const QVariant& v) {
    model_->setContextTokens(v.isValid() && !v.isNull() ? std::optional<qint64>(v.toLongLong()) : std::nullopt);
  }
  Q_INVOKABLE void setStatus(const QString& kind) {
    if (kind == QLatin1String("idle")) model_->setStatus(AgentSessionStatus::idle());
    else if (kind == QLatin1String("working")) model_->setStatus(AgentSessionStatus::working());
    else if (kind == QLatin1String("failed")) model_->setStatus(AgentSessionStatus::failed(QStringLiteral("boom")));
    else model_->setStatus(AgentSessionStatus::offline());
  }
  // Used fractions (null: the window is absent), the weekly one resetting `resetsIn`
  // seconds from now (negative: none); `present` false: no usage at all.
  Q_INVOKABLE void setUsage(bool present, const QVariant& fiveHour, const QVariant& week, int resetsIn) {
    if (!present) {
      model_->setUsage(std::nullopt);
      return;
    }
    PlanUsage u;
    u.fiveHour = windowOf(fiveHour, QDateTime());
    u.week = windowOf(week, resetsIn >= 0 ? clock_.nowDateTime().addSecs(resetsIn) : QDateTime());
    model_->setUsage(u);
  }

  // Whether the owner check can run on this computer.
  Q_INVOKABLE void setCheckAvailable(bool v) { check_.isAvailable = v; }
  Q_INVOKABLE QStringList reasons() const { return check_.reasons; }

 signals:
  void sessionChanged();

 private:
  UserSettings settings_;
  ManualClock clock_;
  std::unique_ptr<HostStore> store_;
  std::shared_ptr<HostLink> link_;
  std::unique_ptr<AgentSessionModel> model_;
  locktest::ScriptedCheck check_;
  PasswordPrompt prompt_;
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() {
    QGuiApplication::setApplicationName(QStringLiteral("Velmora"));
    qputenv("LANG", "en_US.UTF-8");
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    if (!test_) test_ = std::make_unique<InspectorTest>(dir_.filePath(QStringLiteral("settings.ini")));
    engine->rootContext()->setContextProperty(QStringLiteral("inspectorTest"), test_.get());
  }
  void cleanupTestCase() { test_.reset(); }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<InspectorTest> test_;
};

QUICK_TEST_MAIN_WITH_SETUP(inspector, Setup)

#include "quick_main.moc"

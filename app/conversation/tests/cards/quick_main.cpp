// Qt Quick Test program of the request and task cards: the Velmora.Conversation module, the
// app's settings in a temporary XDG_CONFIG_HOME (given to the tests as `settings`), and
// `cardsTest`: a real agent session on a link to the fake core, with the chat's row states,
// fed the agent's records as stream lines, and the control responses it sent to the agent.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <string>

#include "../../../tests/HealthFixtures.h"
#include "../../../tests/SettingsTestSetup.h"
#include "FakeCore.h"
#include "link/HelperRunner.h"
#include "link/HostLink.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/ChatRowStates.h"
#include "store/Clock.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"

Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ChatPlugin)

using namespace vl::app;

namespace {

// a plain literal: moc misreads raw ones that hold braces
const char* kSent = "{\"ok\":true,\"stderr\":\"\",\"stdout\":\"{\\\"ok\\\":true}\\n\",\"exitCode\":0}";

}  // namespace

class CardsTest : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* session READ session NOTIFY sessionChanged)
  Q_PROPERTY(QObject* states READ states NOTIFY sessionChanged)

 public:
  CardsTest() { reset(); }
  ~CardsTest() override { release(); }

  QObject* session() const { return model_.get(); }
  QObject* states() const { return states_.get(); }

  // A fresh session (nothing sent yet) with fresh row states.
  Q_INVOKABLE void reset() {
    release();
    fakecore::reset();
    healthtest::scriptConnect();
    fakecore::script().exec = [](const fakecore::ExecCall&) { return fakecore::Reply(kSent); };
    store_ = healthtest::selftestStore();
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    link_ = std::make_shared<HostLink>(h, *store_);
    healthtest::connectOverFakeCore(*link_);
    SessionTarget t;
    t.hostID = QUuid::fromString(QStringLiteral("{6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b}"));
    t.name = QStringLiteral("app");
    model_ = std::make_unique<AgentSessionModel>(t, link_, &clock_);
    model_->setRunning(true);  // responses go out at once
    states_ = std::make_unique<ChatRowStates>(model_.get());
    emit sessionChanged();
  }

  // One record of the agent's stream, as its JSON text.
  Q_INVOKABLE void feed(const QString& json) { model_->consumeStream(json.toUtf8() + '\n'); }

  // Every record sent to the agent so far, in order, as objects.
  Q_INVOKABLE QVariantList sent() const {
    QVariantList out;
    const std::string send = std::string(kHelperProgramPrefix) + "agent send";
    for (const fakecore::ExecCall& c : fakecore::execCalls()) {
      if (c.command.rfind(send, 0) != 0) continue;
      for (const QByteArray& line : QByteArray::fromStdString(c.stdinData).split('\n'))
        if (!line.isEmpty()) out.append(QJsonDocument::fromJson(line).toVariant());
    }
    return out;
  }

 signals:
  void sessionChanged();

 private:
  void release() {
    states_.reset();
    model_.reset();
    // the deliveries' replies come back before their link goes
    QElapsedTimer waited;
    waited.start();
    while (fakecore::liveReplies() > 0 && waited.elapsed() < 5000) QCoreApplication::processEvents();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    link_.reset();
    store_.reset();
  }

  ManualClock clock_;
  std::unique_ptr<HostStore> store_;
  std::shared_ptr<HostLink> link_;
  std::unique_ptr<AgentSessionModel> model_;
  std::unique_ptr<ChatRowStates> states_;
};

class Setup : public SettingsTestSetup {
 public:
  Setup() : SettingsTestSetup(QStringLiteral("cardsTest"), [](UserSettings&) { return std::make_unique<CardsTest>(); }) {}
};

QUICK_TEST_MAIN_WITH_SETUP(cards, Setup)

#include "../../../tests/moc_SettingsTestSetup.cpp"
#include "quick_main.moc"

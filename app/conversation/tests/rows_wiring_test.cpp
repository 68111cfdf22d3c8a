// The chat rows in a list view over the real agent session model on the fake core's link:
// Allow and Deny send one control response per click through the link's runner, a decision
// the agent echoes turns the row into its decided form, and the fold flags outlast the
// delegates that scrolling destroys, a step that becomes a run and a run that grows.
#include <QCoreApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest/QTest>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../tests/TestSupport.h"
#include "FakeCore.h"
#include "bridge/SSHConnection.h"
#include "link/HostLink.h"
#include "store/HostStore.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/ChatBlockList.h"
#include "sessions/ChatRowStates.h"
#include "store/UserSettings.h"
#include "temp_dir.h"

Q_IMPORT_QML_PLUGIN(Velmora_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)

using namespace vl::app;
using bridgetest::spinUntil;
using fakecore::Reply;
using nlohmann::json;

namespace {

// The fake core's reply to a connect, and to an exec with this output.
const char* kFakeConnected =
    R"({"conn":41,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAA","pinned":true},"ok":true})";
std::string execReply(const std::string& out) {
  return json{{"ok", true}, {"stdout", out}, {"stderr", ""}, {"exitCode", 0}}.dump();
}

// A store that touches nothing of the user's, and a link whose connect step is the bare
// core connect.
std::unique_ptr<HostStore> inertStore() {
  HostStore::Options o;
  o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
  return std::make_unique<HostStore>(std::move(o));
}
std::shared_ptr<HostLink> coreLink(HostStore& store) {
  Host h;
  h.hostname = QStringLiteral("127.0.0.1");
  auto link = std::make_shared<HostLink>(h, store);
  link->setConnectStep([](HostLink& l) -> QCoro::Task<HostLink::Connection> {
    HostLink::Connection c = co_await SSHConnection::connect(ConnectConfig{});
    l.adoptConnection(c);
    l.setState(HostLink::State::connected());
    co_return c;
  });
  return link;
}

// The chat list as the chat screen lays it out: one row per block, the permission callback
// bound to the session's decide, the fold flags kept in the screen's row states. The cache
// is small, so rows that scroll out are destroyed.
const char* kList = R"qml(
import QtQuick
import Velmora.Conversation

ListView {
    width: 400
    height: 300
    cacheBuffer: 0
    clip: true
    spacing: 8
    model: blocks
    delegate: Item {
        id: entry
        required property string kind
        required property var item
        required property var items
        required property var blockId
        readonly property Item row: body.item
        objectName: "block" + blockId
        width: ListView.view.width
        height: body.height
        Loader {
            id: body
            width: entry.width
            sourceComponent: entry.kind === "one" ? one : run
        }
        Component {
            id: one
            ChatRow {
                item: entry.item
                answer: (id, allow) => session.decide(id, allow)
                settings: userSettings
                states: rowStates
            }
        }
        Component {
            id: run
            StepsRow {
                items: entry.items
                answer: (id, allow) => session.decide(id, allow)
                settings: userSettings
                states: rowStates
            }
        }
    }
}
)qml";

// Every item under `root` named `name`, in tree order.
void collect(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& out) {
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName() == name) out.push_back(child);
    collect(child, name, out);
  }
}
QQuickItem* find(QQuickItem* root, const QString& name) {
  std::vector<QQuickItem*> out;
  collect(root, name, out);
  return out.empty() ? nullptr : out.front();
}

class RowsWiring : public ::testing::Test {
 public:
  void SetUp() override {
    fakecore::reset();
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kFakeConnected); };
    fakecore::script().exec = [](const fakecore::ExecCall&) { return Reply(execReply(R"({"ok":true})" "\n")); };
    fakecore::script().shellOpen = [this](const fakecore::ShellOpenCall&) {
      return Reply(R"({"ok":true,"shell":)" + std::to_string(++shells) + "}");
    };
    store = inertStore();
    link = coreLink(*store);
    link->helperInstall().setReady(true);
    settings = std::make_unique<UserSettings>(QString::fromStdString(dir / "settings.ini"));
    SessionTarget t;
    t.hostID = QUuid::fromString(QStringLiteral("{6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b}"));
    t.name = QStringLiteral("app");
    t.path = QStringLiteral("/srv/app");
    t.chat = true;
    model = std::make_unique<AgentSessionModel>(t, link);
    model->setSettings(settings.get());
    model->setRunning(true);  // the agent runs: responses go out at once
    blocks = std::make_unique<ChatBlockList>(model.get());
    states = std::make_unique<ChatRowStates>(model.get());

    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->rootContext()->setContextProperty(QStringLiteral("session"), model.get());
    engine->rootContext()->setContextProperty(QStringLiteral("blocks"), blocks.get());
    engine->rootContext()->setContextProperty(QStringLiteral("rowStates"), states.get());
    engine->rootContext()->setContextProperty(QStringLiteral("userSettings"), settings.get());
    QQmlComponent component(engine.get());
    component.setData(kList, QUrl(QStringLiteral("qrc:/rows_wiring_test/List.qml")));
    list.reset(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(list) << component.errorString().toStdString();
    window = std::make_unique<QQuickWindow>();
    window->resize(400, 300);
    list->setParentItem(window->contentItem());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    list.reset();
    window.reset();
    engine.reset();
    states.reset();
    blocks.reset();
    model.reset();
    for (const auto& c : fakecore::shellOpens()) c.closed(1, 0, "", c.ctx);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    spinUntil([] { return fakecore::liveReplies() == 0; }, 5000);
    link.reset();
    store.reset();
  }

  void record(const json& r) { model->consumeStream(QByteArray::fromStdString(r.dump() + "\n")); }
  void toolUse(const std::string& id, const std::string& name, const json& input) {
    record({{"type", "assistant"},
            {"message", {{"content", json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}})}}}});
  }
  void toolResult(const std::string& id, const std::string& text) {
    record({{"type", "user"},
            {"message", {{"content", json::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", text}}})}}}});
  }
  void notice(int n) {
    for (int i = 0; i < n; ++i) model->appendItem(ChatItem::Notice{QStringLiteral("notice %1").arg(i)});
  }

  // The control responses the host agent was handed, in order.
  static std::vector<json> responses() {
    std::vector<json> out;
    for (const auto& c : fakecore::execCalls()) {
      if (c.command.find("agent send") == std::string::npos) continue;
      const json r = json::parse(c.stdinData.substr(0, c.stdinData.find('\n')));
      if (r.value("type", "") == "control_response") out.push_back(r);
    }
    return out;
  }
  static void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  void click(QQuickItem* item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  QQuickItem* root() const { return list.get(); }
  // Lays the list out, after a change or a scroll.
  void layout() {
    QMetaObject::invokeMethod(list.get(), "forceLayout");
    settle();
  }
  void scrollTo(const char* where) {
    QMetaObject::invokeMethod(list.get(), where);
    layout();
  }
  // The row or run of block `id` while it has a delegate.
  QQuickItem* blockItem(int64_t id) {
    QQuickItem* entry = find(root(), QStringLiteral("block%1").arg(id));
    return entry ? qvariant_cast<QQuickItem*>(entry->property("row")) : nullptr;
  }

  vltest::TempDir dir{"vl-rows"};
  std::unique_ptr<HostStore> store;
  std::shared_ptr<HostLink> link;
  std::unique_ptr<UserSettings> settings;
  std::unique_ptr<AgentSessionModel> model;
  std::unique_ptr<ChatBlockList> blocks;
  std::unique_ptr<ChatRowStates> states;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> window;
  std::unique_ptr<QQuickItem> list;
  std::atomic<int> shells{0};
};

TEST_F(RowsWiring, EachClickOnAllowOrDenySendsOneResponseUntilTheEchoSettlesTheRow) {
  const json input = {{"command", "rm -rf build"}};
  record({{"type", "control_request"},
          {"request_id", "r1"},
          {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}, {"input", input}}}});
  layout();
  QQuickItem* allow = find(root(), QStringLiteral("allowButton"));
  click(allow);
  ASSERT_TRUE(spinUntil([] { return responses().size() >= 1; }));
  settle();
  ASSERT_EQ(responses().size(), 1u);
  const json allowing = {{"type", "control_response"},
                         {"response",
                          {{"subtype", "success"},
                           {"request_id", "r1"},
                           {"response", {{"behavior", "allow"}, {"updatedInput", input}}}}}};
  EXPECT_EQ(responses()[0], allowing);
  // no echo yet: the row still waits, and a second click sends a second response
  click(find(root(), QStringLiteral("allowButton")));
  ASSERT_TRUE(spinUntil([] { return responses().size() >= 2; }));
  settle();
  ASSERT_EQ(responses().size(), 2u);
  EXPECT_EQ(responses()[1], allowing);

  click(find(root(), QStringLiteral("denyButton")));
  ASSERT_TRUE(spinUntil([] { return responses().size() >= 3; }));
  EXPECT_EQ(responses()[2]["response"]["response"],
            json({{"behavior", "deny"}, {"message", "The user declined this action."}}));

  // the agent's echo of a refusal: the row shows the decision, without buttons
  record({{"type", "vlhost"},
          {"subtype", "input"},
          {"line",
           {{"type", "control_response"},
            {"response", {{"request_id", "r1"}, {"response", {{"behavior", "deny"}}}}}}}});
  layout();
  EXPECT_EQ(find(root(), QStringLiteral("allowButton"))->isVisible(), false);
  QQuickItem* decided = find(root(), QStringLiteral("permissionDecision"));
  ASSERT_TRUE(decided);
  EXPECT_TRUE(decided->isVisible());
  EXPECT_EQ(decided->property("text").toString(), QStringLiteral("Denied"));
  settle();
  EXPECT_EQ(responses().size(), 3u);
}

TEST_F(RowsWiring, FoldFlagsOutliveDestroyedDelegatesAndAStepThatBecomesARun) {
  model->appendItem(ChatItem::Thinking{QStringLiteral("first I look")});
  const int64_t thinkingID = model->items().back().id;
  toolUse("t1", "Bash", {{"command", "ls"}});
  toolResult("t1", "a\nb");
  const int64_t stepID = model->items().back().id;
  layout();

  click(find(blockItem(thinkingID), QStringLiteral("thinkingHeader")));
  click(find(blockItem(stepID), QStringLiteral("toolHeader")));
  EXPECT_TRUE(states->expanded(thinkingID));
  EXPECT_TRUE(states->expanded(stepID));

  // the single step grows into a run under the same id: a folded run
  toolUse("t2", "Read", {{"file_path", "/srv/app/a.c"}});
  layout();
  QQuickItem* run = blockItem(stepID);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->property("open").toBool(), false);
  click(find(run, QStringLiteral("stepsHeader")));
  EXPECT_TRUE(states->isOpen(stepID));
  // its first step row keeps the step's own unfolded state
  ASSERT_TRUE(spinUntil([&] { return find(run, QStringLiteral("stepRow")) != nullptr; }));
  EXPECT_TRUE(find(run, QStringLiteral("stepRow"))->property("expanded").toBool());

  // scrolled far out and back: new delegates read the flags back
  notice(40);
  layout();
  QPointer<QQuickItem> oldRun = run;
  scrollTo("positionViewAtEnd");
  // a delegate that scrolled out goes with a deferred delete, which only an event loop
  // level below the one that asked for it runs
  ASSERT_TRUE(spinUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return oldRun.isNull();
  }, 10000));
  // the second step's result arrives while its run is off screen
  toolResult("t2", "int main;");
  scrollTo("positionViewAtBeginning");
  QQuickItem* thinking = blockItem(thinkingID);
  ASSERT_TRUE(thinking);
  EXPECT_TRUE(thinking->property("expanded").toBool());
  run = blockItem(stepID);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->property("open").toBool());
  std::vector<QQuickItem*> rows;
  ASSERT_TRUE(spinUntil([&] {
    rows.clear();
    collect(run, QStringLiteral("stepRow"), rows);
    return rows.size() == 2;
  }));
  EXPECT_TRUE(rows[0]->property("expanded").toBool());
  EXPECT_FALSE(rows[1]->property("expanded").toBool());
  EXPECT_EQ(find(rows[1], QStringLiteral("toolStatus"))->property("name").toString(),
            QStringLiteral("checkmark.circle.fill"));
  EXPECT_EQ(find(run, QStringLiteral("stepsStatus"))->property("name").toString(),
            QStringLiteral("checkmark.circle.fill"));
}

}  // namespace

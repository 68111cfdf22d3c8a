// The chat list model and the rows' view state over a real agent session on the fake
// core's link: agent records go through the session's stream reader, and the rows' changes
// are watched with signal spies under Qt's item model checker. Also the session's values
// as QML reads them.
#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AgentSessionTesting.h"
#include "sessions/AgentChatView.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/ChatBlockList.h"
#include "sessions/ChatRowStates.h"

using namespace vl::app;

namespace {

// Every signal of a list model's shape, counted.
struct Spies {
  explicit Spies(QAbstractItemModel* m)
      : inserted(m, &QAbstractItemModel::rowsInserted),
        removed(m, &QAbstractItemModel::rowsRemoved),
        moved(m, &QAbstractItemModel::rowsMoved),
        changed(m, &QAbstractItemModel::dataChanged),
        reset(m, &QAbstractItemModel::modelReset),
        layout(m, &QAbstractItemModel::layoutChanged) {}
  void clear() {
    for (QSignalSpy* s : {&inserted, &removed, &moved, &changed, &reset, &layout}) s->clear();
  }
  // Rows of every dataChanged, in order.
  std::string changedRows() const {
    std::string out;
    for (const QList<QVariant>& args : changed) {
      const auto from = args.at(0).value<QModelIndex>().row(), to = args.at(1).value<QModelIndex>().row();
      out += (out.empty() ? "" : " ") + std::to_string(from) + (from == to ? "" : "-" + std::to_string(to));
    }
    return out;
  }
  QSignalSpy inserted, removed, moved, changed, reset, layout;
};

class ChatList : public agenttest::SessionFixture {
 public:
  void SetUp() override {
    SessionFixture::SetUp();
    list = std::make_unique<ChatBlockList>(model.get());
    tester = std::make_unique<QAbstractItemModelTester>(list.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    spies = std::make_unique<Spies>(list.get());
    // After the list has followed each change (it connected first), its rows must be those
    // that the values give from scratch: the rows it kept without a look included.
    for (auto signal : {&AgentSessionModel::itemsChanged, &AgentSessionModel::statusChanged,
                        &AgentSessionModel::checkpointsChanged})
      QObject::connect(model.get(), signal, list.get(), [this] {
        ++changes;
        const auto fresh = ChatBlockList::rowsOf(
            model->items(), model->status().kind() == AgentSessionStatus::Kind::working, model->checkpoints());
        if (list->rows() != fresh) ADD_FAILURE() << "rows differ from a fresh build after change " << changes;
      });
  }
  void TearDown() override {
    spies.reset();
    tester.reset();
    list.reset();
    SessionFixture::TearDown();
  }
  void said(const std::string& text) {
    record({{"type", "vlhost"}, {"subtype", "input"}, {"line", {{"type", "user"}, {"message", {{"content", text}}}}}});
  }
  void reply(const std::string& text) {
    record({{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", text}}}}}}});
  }
  void step(const std::string& id, const std::string& name = "Read", const Json& input = {{"file_path", "/a"}}) {
    record({{"type", "assistant"},
            {"message", {{"content", {{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}}}}}});
  }
  void result(const std::string& id, const std::string& text) {
    record({{"type", "user"},
            {"message", {{"content", {{{"type", "tool_result"}, {"tool_use_id", id}, {"content", text}}}}}}});
  }
  void ask(const std::string& id) {
    record({{"type", "control_request"}, {"request_id", id},
            {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}, {"input", {{"command", "make"}}}}}});
  }
  void decided(const std::string& id, bool allow) {
    record({{"type", "vlhost"}, {"subtype", "input"},
            {"line", {{"type", "control_response"},
                      {"response", {{"request_id", id}, {"response", {{"behavior", allow ? "allow" : "deny"}}}}}}}});
  }
  void turnEnds() { record({{"type", "result"}, {"is_error", false}, {"result", "done"}}); }

  // The list as "one:0 steps:2" (kind and block id per row), read through the roles.
  std::string shape() const {
    std::string out;
    for (int r = 0; r < list->rowCount(); ++r) {
      const QModelIndex at = list->index(r);
      out += (r ? " " : "") + list->data(at, ChatBlockList::KindRole).toString().toStdString() + ":" +
             std::to_string(list->data(at, ChatBlockList::BlockIdRole).toLongLong());
    }
    return out;
  }
  QVariant role(int row, int role) const { return list->data(list->index(row), role); }

  std::unique_ptr<ChatBlockList> list;
  std::unique_ptr<QAbstractItemModelTester> tester;
  std::unique_ptr<Spies> spies;
  int changes = 0;
};

TEST_F(ChatList, StreamingChangesRowsInPlace) {
  said("fix it");
  reply("looking");
  step("t1");
  EXPECT_EQ(shape(), "one:0 one:1 one:2");
  EXPECT_EQ(spies->inserted.size(), 3);

  // the single step becomes a run under the same id: one change, no new row
  spies->clear();
  step("t2");
  EXPECT_EQ(shape(), "one:0 one:1 steps:2");
  EXPECT_EQ(spies->inserted.size(), 0);
  EXPECT_EQ(spies->changedRows(), "2");
  EXPECT_EQ(role(2, ChatBlockList::ItemsRole).value<QList<ChatItem>>().size(), 2);
  EXPECT_FALSE(role(2, ChatBlockList::ItemRole).isValid());

  // a result replaces its step under the same id: that row only
  spies->clear();
  result("t1", "file text");
  EXPECT_EQ(spies->changedRows(), "2");
  EXPECT_EQ(spies->inserted.size() + spies->removed.size() + spies->moved.size() + spies->reset.size(), 0);
  const auto steps = role(2, ChatBlockList::ItemsRole).value<QList<ChatItem>>();
  EXPECT_EQ(std::get<ChatItem::Tool>(steps.at(0).kind).result, QStringLiteral("file text"));

  // the reply text comes once the turn is over, on the turn's last reply
  reply("done");
  EXPECT_FALSE(role(3, ChatBlockList::ReplyTextRole).isValid());
  spies->clear();
  turnEnds();
  EXPECT_EQ(spies->changedRows(), "3");
  EXPECT_EQ(role(3, ChatBlockList::ReplyTextRole).toString(), QStringLiteral("looking\n\ndone"));
  EXPECT_FALSE(role(1, ChatBlockList::ReplyTextRole).isValid());
  EXPECT_EQ(spies->reset.size(), 0);
}

TEST_F(ChatList, RequestsComeAndGoByTheirDecision) {
  said("go");
  step("t1");
  ask("p1");
  step("t2");
  EXPECT_EQ(shape(), "one:0 one:1 one:2 one:3");
  spies->clear();
  // allowed: the request leaves the list and the two steps join under the first one's id
  decided("p1", true);
  EXPECT_EQ(shape(), "one:0 steps:1");
  EXPECT_EQ(spies->removed.size(), 1);
  EXPECT_EQ(spies->inserted.size(), 0);
  EXPECT_EQ(spies->changedRows(), "1");

  ask("p2");
  spies->clear();
  decided("p2", false);  // a denied request stays, changed in place
  EXPECT_EQ(shape(), "one:0 steps:1 one:4");
  EXPECT_EQ(spies->changedRows(), "2");
  EXPECT_EQ(std::get<ChatItem::Permission>(role(2, ChatBlockList::ItemRole).value<ChatItem>().kind).decision,
            ChatItem::Decision::denied);
}

TEST_F(ChatList, UndoTargetNeedsAnEditAndACheckpoint) {
  record({{"type", "vlhost"}, {"subtype", "checkpoint"}, {"commit", "c1"}});
  said("edit it");
  step("e1", "Edit", {{"file_path", "/a"}, {"old_string", "a"}, {"new_string", "b"}});
  result("e1", "ok");
  reply("edited");
  turnEnds();
  said("and read");  // no checkpoint before this one
  step("e2", "Edit", {{"file_path", "/a"}, {"old_string", "b"}, {"new_string", "c"}});
  reply("again");
  turnEnds();
  EXPECT_EQ(shape(), "one:0 one:1 one:2 one:3 one:4 one:5");
  EXPECT_EQ(role(2, ChatBlockList::UndoTargetRole).toLongLong(), 0);
  EXPECT_EQ(role(2, ChatBlockList::ReplyTextRole).toString(), QStringLiteral("edited"));
  EXPECT_FALSE(role(0, ChatBlockList::UndoTargetRole).isValid());
  EXPECT_FALSE(role(5, ChatBlockList::UndoTargetRole).isValid());  // an edit, but no checkpoint

  // a checkpoint recorded later for that message shows on its rows
  spies->clear();
  AgentSessionModel::Checkpoints more = model->checkpoints();
  more.insert(3, QStringLiteral("c2"));
  model->setCheckpoints(more);
  EXPECT_EQ(role(5, ChatBlockList::UndoTargetRole).toLongLong(), 3);
  EXPECT_EQ(spies->changedRows(), "4 5");
}

TEST_F(ChatList, CutsAtTheHeadRemoveRowsAndANewGenerationResets) {
  for (int i = 0; i < 30; ++i) {
    said("q" + std::to_string(i));
    reply("a" + std::to_string(i));
  }
  ASSERT_EQ(list->rowCount(), 60);
  spies->clear();
  model->trimItems(10);
  // the head goes, the notice of the cut comes first; nothing is reset or moved
  EXPECT_EQ(list->rowCount(), 11);
  EXPECT_EQ(spies->reset.size(), 0);
  EXPECT_EQ(spies->moved.size(), 0);
  EXPECT_EQ(spies->removed.size(), 1);
  EXPECT_EQ(spies->inserted.size(), 1);
  EXPECT_EQ(role(0, ChatBlockList::BlockIdRole).toLongLong(), 60);
  EXPECT_EQ(role(1, ChatBlockList::BlockIdRole).toLongLong(), 50);

  spies->clear();
  record({{"type", "vlhost"}, {"subtype", "reset"}, {"generation", 2}});
  EXPECT_EQ(spies->reset.size(), 1);
  EXPECT_EQ(list->rowCount(), 0);
  said("again");
  EXPECT_EQ(spies->reset.size(), 1);
  EXPECT_EQ(spies->inserted.size(), 1);
}

// The session says with each change how many items at the head stand, so that the list
// looks only at the rows after them; a reader that missed a change learns nothing.
TEST_F(ChatList, TheSessionTellsHowManyItemsAtTheHeadStand) {
  said("go");
  reply("a");
  step("t1");
  step("t2");
  quint64 seen = model->itemsRevision();
  EXPECT_EQ(model->unchangedItemsSince(seen), 4);
  reply("b");
  EXPECT_EQ(model->unchangedItemsSince(seen), 4);  // an append
  seen = model->itemsRevision();
  result("t1", "x");
  EXPECT_EQ(model->unchangedItemsSince(seen), 2);  // the step replaced in place
  ask("p1");
  decided("p1", true);
  EXPECT_EQ(model->unchangedItemsSince(seen), 0);  // two changes since: not known
  seen = model->itemsRevision();
  decided("p1", true);  // the same decision again
  EXPECT_EQ(model->unchangedItemsSince(seen), 5);
  seen = model->itemsRevision();
  model->trimItems(3);
  EXPECT_EQ(model->unchangedItemsSince(seen), 0);
  seen = model->itemsRevision();
  record({{"type", "vlhost"}, {"subtype", "exited"}});  // a notice at the end
  EXPECT_EQ(model->unchangedItemsSince(seen), 4);
  seen = model->itemsRevision();
  record({{"type", "vlhost"}, {"subtype", "started"}});  // which goes again
  EXPECT_EQ(model->unchangedItemsSince(seen), 4);
  EXPECT_EQ(model->items().size(), 4);
  seen = model->itemsRevision();
  record({{"type", "vlhost"}, {"subtype", "reset"}, {"generation", 0}});
  EXPECT_EQ(model->unchangedItemsSince(seen), 0);
  EXPECT_GT(changes, 10);
}

// A long conversation streams into a list that looks only at its tail; every step is
// checked against a fresh build (see the fixture), across turns, requests and checkpoints.
TEST_F(ChatList, ALongConversationKeepsItsHeadRowsAsTheyWere) {
  record({{"type", "vlhost"}, {"subtype", "checkpoint"}, {"commit", "c0"}});
  for (int turn = 0; turn < 6; ++turn) {
    const std::string n = std::to_string(turn);
    said("turn " + n);
    reply("looking " + n);
    step("r" + n);
    step("e" + n, "Edit", {{"file_path", "/a"}, {"old_string", "a"}, {"new_string", n}});
    ask("p" + n);
    decided("p" + n, turn % 2 == 0);
    result("r" + n, "text");
    result("e" + n, turn == 3 ? "failed" : "ok");
    step("todo" + n, "TodoWrite", {{"todos", Json::array()}});
    reply("done " + n);
    turnEnds();
  }
  const qsizetype rows = list->rowCount();
  spies->clear();
  reply("late");  // the newest turn gets one more reply: its row is new, no other changes
  EXPECT_EQ(list->rowCount(), rows + 1);
  EXPECT_EQ(spies->inserted.size(), 1);
  EXPECT_EQ(spies->changedRows(), std::to_string(rows - 1));  // the turn's footer moves on
  EXPECT_EQ(spies->reset.size() + spies->removed.size(), 0);
  AgentSessionModel::Checkpoints all = model->checkpoints();
  for (const ChatItem& item : model->items())
    if (std::holds_alternative<ChatItem::User>(item.kind)) all.insert(item.id, QStringLiteral("c"));
  model->setCheckpoints(all);  // rows anywhere gain an undo target
  EXPECT_EQ(spies->reset.size(), 0);
  EXPECT_GT(changes, 60);
}

TEST_F(ChatList, AListGoneWithItsSessionIsEmpty) {
  said("hi");
  model.reset();
  EXPECT_EQ(list->rowCount(), 0);
}

TEST_F(ChatList, RowStatesLiveAsLongAsTheirIds) {
  ChatRowStates states(model.get());
  said("q");
  step("t1");
  step("t2");
  const QString which = QStringLiteral("Which?");
  // a delegate sets its state, is destroyed, and the new one reads it back
  states.setExpanded(1, true);
  states.setOpen(1, true);
  states.setPicked(0, which, {QStringLiteral("A"), QStringLiteral("B")});
  states.setOther(0, which, QStringLiteral("typed"));
  EXPECT_TRUE(states.expanded(1));
  EXPECT_TRUE(states.isOpen(1));
  EXPECT_EQ(states.picked(0, which), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
  EXPECT_EQ(states.other(0, which), QStringLiteral("typed"));
  // defaults where nothing was set; the row gives its own initial fold
  EXPECT_FALSE(states.expanded(2));
  EXPECT_FALSE(states.isOpen(2));
  EXPECT_TRUE(states.isOpen(2, true));
  EXPECT_TRUE(states.picked(2, which).isEmpty());
  EXPECT_TRUE(states.other(0, QStringLiteral("another")).isEmpty());
  // no entry for an id the list does not hold
  states.setExpanded(99, true);
  EXPECT_FALSE(states.holds(99));
  EXPECT_EQ(states.size(), 2);

  // streaming keeps them; the ids that leave take their state along
  result("t1", "x");
  EXPECT_TRUE(states.expanded(1));
  for (int i = 0; i < 5; ++i) reply("more");
  model->trimItems(3);
  EXPECT_FALSE(states.holds(0));
  EXPECT_FALSE(states.holds(1));
  EXPECT_FALSE(states.expanded(1));
  EXPECT_EQ(states.size(), 0);
}

// Delegates that are destroyed and made again (here by switching their instantiator off and
// on, as a list view does with rows scrolled away) read their fold state back by block id.
TEST_F(ChatList, DelegatesMadeAgainReadTheirStateBack) {
  ChatRowStates states(model.get());
  said("q");
  step("t1");
  step("t2");
  QQmlEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("blocks"), list.get());
  engine.rootContext()->setContextProperty(QStringLiteral("states"), &states);
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQml
    import QtQml.Models
    QtObject {
      property var rows: Instantiator {
        model: blocks
        delegate: QtObject {
          readonly property var id: model.blockId
          property bool open: states.isOpen(model.blockId)
          function unfold() { states.setOpen(model.blockId, true); open = states.isOpen(model.blockId) }
        }
      }
      function shown() {
        let out = []
        for (let i = 0; i < rows.count; ++i) out.push(rows.objectAt(i).id + ":" + rows.objectAt(i).open)
        return out.join(" ")
      }
      function unfold(row) { rows.objectAt(row).unfold() }
      function rebuild() { rows.active = false; rows.active = true }
    })",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  const auto shown = [&] {
    QVariant out;
    EXPECT_TRUE(QMetaObject::invokeMethod(root.get(), "shown", Q_RETURN_ARG(QVariant, out)));
    return out.toString().toStdString();
  };
  EXPECT_EQ(shown(), "0:false 1:false");
  QMetaObject::invokeMethod(root.get(), "unfold", Q_ARG(QVariant, 1));
  EXPECT_EQ(shown(), "0:false 1:true");
  QMetaObject::invokeMethod(root.get(), "rebuild");
  EXPECT_EQ(shown(), "0:false 1:true");
  EXPECT_TRUE(states.isOpen(1));
}

TEST_F(ChatList, SubtitleReadsTheLaunchOptionsOfTheFolder) {
  const QString dot = QStringLiteral(" \u00B7 ");
  EXPECT_EQ(AgentChatView::subtitle(*model), QStringLiteral("Default model") + dot + QStringLiteral("Asks first"));
  LaunchOptions server;
  server.permission = QStringLiteral("acceptEdits");
  LaunchOptions folder;
  folder.permission = QStringLiteral("plan");
  {
    Host edited = link->host();
    edited.launch = server;
    link->setHost(std::move(edited));
  }
  EXPECT_EQ(AgentChatView::currentMode(*model), QStringLiteral("acceptEdits"));
  {
    Host edited = link->host();
    edited.projectLaunch = QMap<QString, LaunchOptions>{{QStringLiteral("/srv/other"), folder}};
    link->setHost(std::move(edited));
  }
  EXPECT_EQ(AgentChatView::currentMode(*model), QStringLiteral("acceptEdits"));
  {
    Host edited = link->host();
    edited.projectLaunch->insert(QStringLiteral("/srv/app"), folder);
    link->setHost(std::move(edited));
  }
  EXPECT_EQ(AgentChatView::subtitle(*model), QStringLiteral("Default model") + dot + QStringLiteral("Plan first"));
  model->setLiveMode(QStringLiteral("bypassPermissions"));
  model->setEffort(QStringLiteral("max"));
  model->setModelID(QStringLiteral("claude-opus-4-1"));
  model->setUsage(PlanUsage{PlanUsage::Window{0.5, std::nullopt}, PlanUsage::Window{0.904, std::nullopt}});
  EXPECT_EQ(AgentChatView::subtitle(*model), QStringLiteral("Opus 4.1") + dot + QStringLiteral("Max") + dot +
                                                   QStringLiteral("Don't ask") + dot + QStringLiteral("90% used"));
}

TEST_F(ChatList, QmlReadsTheSessionAndItsLink) {
  QQmlEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("session"), model.get());
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQml
    QtObject {
      property int kind: session.status.kind
      property string message: session.status.message
      property bool sent: session.promptSent
      property string name: session.target.name
      property var path: session.target.path
      property var prompt: session.target.prompt
      property string hostName: session.link.host.name
      property int chats: session.link.chats.length
      property string firstChat: chats > 0 ? session.link.chats[0].title : ""
      property var firstStatus: chats > 0 ? session.link.chats[0].status : "none"
      function markSent() { session.promptSent = true }
      // the operations as a view calls them; a JavaScript object carries the answers
      function operate() {
        try {
          session.setModel("opus")
          session.setEffort("high")
          session.answer("q1", {"Which?": "B"})
          return ""
        } catch (e) {
          return String(e)
        }
      }
    })",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  EXPECT_EQ(root->property("kind").toInt(), int(AgentSessionStatus::Kind::offline));
  EXPECT_EQ(root->property("name").toString(), QStringLiteral("app"));
  EXPECT_EQ(root->property("path").toString(), QStringLiteral("/srv/app"));
  EXPECT_FALSE(root->property("prompt").isValid());

  model->setStatus(AgentSessionStatus::failed(QStringLiteral("no agent")));
  EXPECT_EQ(root->property("kind").toInt(), int(AgentSessionStatus::Kind::failed));
  EXPECT_EQ(root->property("message").toString(), QStringLiteral("no agent"));

  QVariant failure;
  ASSERT_TRUE(QMetaObject::invokeMethod(root.get(), "operate", Q_RETURN_ARG(QVariant, failure)));
  EXPECT_EQ(failure.toString(), QString());
  EXPECT_EQ(model->modelChoice(), QStringLiteral("opus"));
  EXPECT_EQ(model->effort(), QStringLiteral("high"));

  QSignalSpy sent(model.get(), &AgentSessionModel::promptSentChanged);
  QMetaObject::invokeMethod(root.get(), "markSent");
  EXPECT_TRUE(model->promptSent());
  EXPECT_EQ(sent.size(), 1);
  EXPECT_TRUE(root->property("sent").toBool());

  ChatInfo chat;
  chat.id = QStringLiteral("c1");
  chat.title = QStringLiteral("Fix the build");
  link->setChats({chat});
  EXPECT_EQ(root->property("chats").toInt(), 1);
  EXPECT_EQ(root->property("firstChat").toString(), QStringLiteral("Fix the build"));
  EXPECT_FALSE(root->property("firstStatus").isValid());  // absent: undefined

  QSignalSpy hostSpy(link.get(), &HostLink::hostChanged);
  Host edited = link->host();
  edited.name = QStringLiteral("renamed");
  link->setProperty("host", QVariant::fromValue(edited));
  EXPECT_EQ(hostSpy.size(), 1);
  EXPECT_EQ(root->property("hostName").toString(), QStringLiteral("renamed"));
}

// Optional values read as undefined until set, and every record the views show reads
// field by field: the items (also through the list model's roles), tasks, commands, plan
// usage, checkpoints and the server's info.
TEST_F(ChatList, QmlReadsOptionalValuesAndRecords) {
  QQmlEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("session"), model.get());
  engine.rootContext()->setContextProperty(QStringLiteral("blocks"), list.get());
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQml
    import QtQml.Models
    QtObject {
      property var modelID: session.modelID
      property var week: session.usage === undefined ? "none" : session.usage.week.used
      property var fiveHour: session.usage === undefined ? "none" : session.usage.fiveHour
      property var undo: session.checkpoints["1"]
      property string task: session.tasks.length > 0 ? session.tasks[0].subject + "/" + session.tasks[0].status : ""
      property var taskForm: session.tasks.length > 0 ? session.tasks[0].activeForm : "none"
      property string command: session.commands.length > 0 ? session.commands[0].name : ""
      property var problem: session.link.helperProblem
      property string os: session.link.hostInfo === undefined ? "none" : session.link.hostInfo.os
      property var agentVersion: session.link.hostInfo === undefined ? "none" : session.link.hostInfo.tools["claude"].version
      property string items: {
        let out = []
        for (const item of session.items)
          out.push([item.id, item.kind, item.text, item.name, item.summary, item.result, item.decision,
                    item.questions.length > 0 ? item.questions[0].options[1].label : ""].join("|"))
        return out.join(";")
      }
      property var rows: Instantiator {
        model: blocks
        delegate: QtObject { readonly property string shown: model.kind + ":" + model.item.kind + ":" + model.items.length }
      }
      function shownRows() {
        let out = []
        for (let i = 0; i < rows.count; ++i) out.push(rows.objectAt(i).shown)
        return out.join(";")
      }
    })",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  for (const char* name : {"modelID", "problem"}) EXPECT_FALSE(root->property(name).isValid()) << name;
  EXPECT_EQ(root->property("week").toString(), QStringLiteral("none"));
  EXPECT_EQ(root->property("os").toString(), QStringLiteral("none"));

  model->setModelID(QStringLiteral("claude-opus-4-1"));
  model->setUsage(PlanUsage{std::nullopt, PlanUsage::Window{0.25, std::nullopt}});
  model->setCheckpoints({{1, QStringLiteral("c0ffee")}});
  model->setTasks({AgentTask{QStringLiteral("1"), QStringLiteral("Build"), std::nullopt, AgentTask::State::working,
                             std::nullopt}});
  model->setCommands({SlashCommand{QStringLiteral("review"), QStringLiteral("Review the change")}});
  link->setHelperProblem(QStringLiteral("old helper"));
  HostInfo info;
  info.os = QStringLiteral("linux");
  info.tools.insert(QStringLiteral("claude"), ToolInfo{QStringLiteral("/usr/bin/claude"), QStringLiteral("2.0.1")});
  link->setHostInfo(info);
  model->appendItem(ChatItem::User{QStringLiteral("hi <b>")});
  model->appendItem(ChatItem::Tool{QStringLiteral("Read"), QStringLiteral("/etc/hosts"), std::nullopt, false,
                                   std::nullopt, std::nullopt});
  model->appendItem(ChatItem::Permission{QStringLiteral("r1"), QStringLiteral("Bash"), QStringLiteral("make"),
                                         ChatItem::Decision::pending});
  model->appendItem(ChatItem::Question{
      QStringLiteral("q1"),
      {AskQuestion{QStringLiteral("Which?"), QString(),
                   {AskQuestion::Option{QStringLiteral("A"), QString()}, AskQuestion::Option{QStringLiteral("B"), QString()}},
                   false}},
      std::nullopt});

  EXPECT_EQ(root->property("modelID").toString(), QStringLiteral("claude-opus-4-1"));
  EXPECT_DOUBLE_EQ(root->property("week").toDouble(), 0.25);
  EXPECT_FALSE(root->property("fiveHour").isValid());
  EXPECT_EQ(root->property("undo").toString(), QStringLiteral("c0ffee"));
  EXPECT_EQ(root->property("task").toString(), QStringLiteral("Build/working"));
  EXPECT_FALSE(root->property("taskForm").isValid());
  EXPECT_EQ(root->property("command").toString(), QStringLiteral("review"));
  EXPECT_EQ(root->property("problem").toString(), QStringLiteral("old helper"));
  EXPECT_EQ(root->property("os").toString(), QStringLiteral("linux"));
  EXPECT_EQ(root->property("agentVersion").toString(), QStringLiteral("2.0.1"));
  const QStringList items = root->property("items").toString().split(QLatin1Char(';'));
  ASSERT_EQ(items.size(), 4);
  // an absent result joins as an empty field
  EXPECT_TRUE(items.at(0).endsWith(QStringLiteral("|user|hi <b>|||||"))) << items.at(0).toStdString();
  EXPECT_TRUE(items.at(1).endsWith(QStringLiteral("|tool||Read|/etc/hosts|||"))) << items.at(1).toStdString();
  EXPECT_TRUE(items.at(2).endsWith(QStringLiteral("|permission|||make||pending|"))) << items.at(2).toStdString();
  EXPECT_TRUE(items.at(3).endsWith(QStringLiteral("|question||||||B"))) << items.at(3).toStdString();
  QVariant shown;
  ASSERT_TRUE(QMetaObject::invokeMethod(root.get(), "shownRows", Q_RETURN_ARG(QVariant, shown)));
  EXPECT_EQ(shown.toString(), QStringLiteral("one:user:1;one:tool:1;one:permission:1;one:question:1"));
}

}  // namespace

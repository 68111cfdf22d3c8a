// The chat screen over the test sshd with the built vlhost, the fake coding agent and a git
// project: a message typed and sent shows from its echo, the agent's edit and command fold
// into one run, "Allow" takes the request's row away, and the finished turn's "Undo
// changes", confirmed, puts the edited file back with the session's notice.
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "AgentSshdSupport.h"
#include "sessions/AgentChatView.h"

Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ChatPlugin)

using namespace agenttest;

namespace {

class ChatScreenOverSshd : public AgentsOverSshd {
 protected:
  void SetUp() override {
    interpret = true;
    AgentsOverSshd::SetUp();
  }
  void TearDown() override {
    window.reset();
    screen.reset();
    AgentsOverSshd::TearDown();
  }

  // The screen over `model`, shown in a window of its own.
  void show() {
    screen = std::make_unique<AgentChatView>(model.get());
    window = std::make_unique<QQuickView>();
    window->engine()->addImportPath(QStringLiteral("qrc:/"));
    window->setInitialProperties({{QStringLiteral("view"), QVariant::fromValue<QObject*>(screen.get())},
                                  {QStringLiteral("settings"), QVariant::fromValue<QObject*>(&settings)}});
    window->setResizeMode(QQuickView::SizeRootObjectToView);
    window->resize(900, 700);
    window->setSource(QUrl(QStringLiteral("qrc:/Velmora/Conversation/qml/ChatScreen.qml")));
    ASSERT_EQ(window->status(), QQuickView::Ready) << window->errors().value(0).toString().toStdString();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // The first item under `from` (the root by default) that `match` takes, visible or not.
  QQuickItem* findItem(const std::function<bool(QQuickItem*)>& match, QQuickItem* from = nullptr) const {
    if (!from) from = window->rootObject();
    if (match(from)) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* hit = findItem(match, child)) return hit;
    return nullptr;
  }
  QQuickItem* named(const QString& name, QQuickItem* from = nullptr) const {
    return findItem([&](QQuickItem* i) { return i->objectName() == name; }, from);
  }
  // The same, among the items shown (every entry of the list has its own footer).
  QQuickItem* shownNamed(const QString& name) const {
    return findItem([&](QQuickItem* i) { return i->objectName() == name && i->isVisible(); });
  }
  // A shown item whose text is `text`.
  QQuickItem* showing(const QString& text) const {
    return findItem([&](QQuickItem* i) { return i->isVisible() && i->property("text").toString() == text; });
  }
  // The list's entry of the item `id`.
  QQuickItem* block(int64_t id) const { return named(QStringLiteral("block%1").arg(id)); }
  void click(QQuickItem* item) const {
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isVisible());
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
  }
  static std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<QString> noticeTexts() const {
    std::vector<QString> out;
    for (const ChatItem& i : model->items())
      if (const auto* n = std::get_if<ChatItem::Notice>(&i.kind)) out.push_back(n->text);
    return out;
  }

  std::unique_ptr<AgentChatView> screen;
  std::unique_ptr<QQuickView> window;
};

TEST_F(ChatScreenOverSshd, ATurnShowsFoldsItsStepsAndIsUndoneFromItsFooter) {
  vltest::writeFile(repo + "/notes.txt", "original\n", 0644);
  ownHome();
  // the agent reports an Edit, the file changes as that edit would, a command runs, then it
  // asks before one more command and answers once allowed
  script({R"({"init":true})", R"({"until":"user"})",
          R"({"out":{"type":"assistant","message":{"content":[{"type":"text","text":"Editing the notes"},{"type":"tool_use","id":"t1","name":"Edit","input":{"file_path":"notes.txt","old_string":"original","new_string":"changed"}}]}}})",
          R"({"write":"notes.txt","text":"changed\n"})",
          R"({"out":{"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"edited"}]}}})",
          R"({"out":{"type":"assistant","message":{"content":[{"type":"tool_use","id":"t2","name":"Bash","input":{"command":"cat notes.txt"}}]}}})",
          R"({"out":{"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t2","content":"changed"}]}}})",
          R"({"out":{"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"make check"}}}})",
          R"({"until":"control_response"})",
          R"({"out":{"type":"assistant","message":{"content":[{"type":"text","text":"The notes now say changed"}]}}})",
          R"({"out":{"type":"result","is_error":false,"result":"The notes now say changed"}})", R"({"hold":true})"});
  SessionTarget t;
  t.name = QStringLiteral("chat1");
  t.title = QStringLiteral("Notes");
  t.path = QString::fromStdString(repo);
  t.chat = true;
  model = std::make_unique<CountingModel>(t, shared, &clock, true);
  model->setSettings(&settings);
  ASSERT_NO_FATAL_FAILURE(show());
  // shown: it connects; the agent has not started yet
  ASSERT_TRUE(offline()) << model->status().message().toStdString();
  ASSERT_NE(named(QStringLiteral("emptyState")), nullptr);

  // typed and sent from the composer
  QQuickItem* field = named(QStringLiteral("composerField"));
  ASSERT_NE(field, nullptr);
  field->setProperty("text", QStringLiteral("change the notes"));
  ASSERT_TRUE(spinUntil([&] { return named(QStringLiteral("sendButton"))->isEnabled(); }));
  ASSERT_NO_FATAL_FAILURE(click(named(QStringLiteral("sendButton"))));

  // the message shows once the host agent echoed it
  ASSERT_TRUE(spinUntil([&] { return showing(QStringLiteral("change the notes")) != nullptr; }))
      << model->status().message().toStdString();
  ASSERT_TRUE(spinUntil([&] { return named(QStringLiteral("allowButton")) != nullptr; }))
      << model->status().message().toStdString();

  // the edit and the command are one run of steps
  std::optional<int64_t> edit;
  for (const ChatItem& i : model->items())
    if (const auto* tool = std::get_if<ChatItem::Tool>(&i.kind); tool && tool->name == QStringLiteral("Edit")) edit = i.id;
  ASSERT_TRUE(edit);
  QQuickItem* run = block(*edit);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->property("kind").toString(), QStringLiteral("steps"));
  EXPECT_EQ(run->property("items").toList().size(), 2);

  // "Allow": the request's row goes and the turn ends
  QQuickItem* allow = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (allow = shownNamed(QStringLiteral("allowButton"))) != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(click(allow));
  ASSERT_TRUE(spinUntil([&] { return model->saw("result") && model->status().kind() == SKind::idle; }));
  ASSERT_TRUE(spinUntil([&] { return named(QStringLiteral("allowButton")) == nullptr; }));
  ASSERT_TRUE(spinUntil([&] { return showing(QStringLiteral("The notes now say changed")) != nullptr; }));
  ASSERT_EQ(readAll(repo + "/notes.txt"), "changed\n");

  // the finished turn's footer offers the undo; confirmed, the file is put back
  QQuickItem* undo = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (undo = shownNamed(QStringLiteral("undoButton"))) != nullptr; }))
      << "checkpoints: " << model->checkpoints().size();
  ASSERT_NO_FATAL_FAILURE(click(undo));
  QObject* dialog = window->rootObject()->property("undoDialog").value<QObject*>();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(spinUntil([&] { return dialog->property("opened").toBool(); }));
  QQuickItem* confirm = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    confirm = findItem([](QQuickItem* i) { return i->objectName() == QStringLiteral("undoConfirm"); },
                       window->contentItem());
    return confirm && confirm->isVisible();
  }));
  const size_t noticesBefore = noticeTexts().size();
  ASSERT_NO_FATAL_FAILURE(click(confirm));
  ASSERT_TRUE(spinUntil([&] { return noticeTexts().size() > noticesBefore; }));
  EXPECT_EQ(noticeTexts().back(),
            QStringLiteral("Files put back to how they were before that message. Commits Claude made are kept."));
  EXPECT_EQ(readAll(repo + "/notes.txt"), "original\n");
  EXPECT_TRUE(spinUntil([&] {
    return showing(QStringLiteral("Files put back to how they were before that message. Commits Claude made are kept.")) !=
           nullptr;
  }));
  EXPECT_EQ(screen->undoing(), std::nullopt);
}

}  // namespace

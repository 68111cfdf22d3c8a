// The whole window as a new user meets it, from empty XDG folders: the lock asks for the
// login password (Linux-PAM with pam_wrapper preloaded, "secret" for the current user),
// the first-run view's "Use this computer" adds This Computer, and its page's "Terminal"
// opens a terminal at once. Then a server of its own: the test sshd, added through the
// host editor with this device's key authorized on it, its key trusted on first
// connection, a project shell in a git repo of the server-side HOME, and a chat whose
// message the fake agent answers. The saved data's keyring is the in-memory one.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include "AgentSshdSupport.h"
#include "HelperTesting.h"
#include "PamSupport.h"
#include "TestSupport.h"
#include "bridge/SSHConnection.h"
#include "editor/HostEditor.h"
#include "lock/AppLock.h"
#include "sessions/AgentChatView.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/ChatItem.h"
#include "store/DeviceKey.h"
#include "store/DeviceLabel.h"
#include "store/HostStore.h"
#include "store/SecretStore.h"
#include "store/UserSettings.h"
#include "temp_dir.h"
#include "terminal/TerminalView.h"
#include "window/AppScene.h"
#include "window/AppShell.h"
#include "window/HostDetailView.h"
#include "window/RootController.h"
#include "window/SessionPage.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

using namespace vl::app;
using bridgetest::spinUntil;

namespace {

// The item or object of that name anywhere below `from`, visual children included, and
// the content of windows and popups (which are no items themselves). Each object is looked
// at once: a sheet window's content leads back to the page that holds it.
QObject* find(QObject* from, const QString& name, QSet<QObject*>& seen) {
  if (!from || seen.contains(from)) return nullptr;
  seen.insert(from);
  if (from->objectName() == name) return from;
  for (QObject* child : from->children())
    if (QObject* found = find(child, name, seen)) return found;
  if (auto* item = qobject_cast<QQuickItem*>(from)) {
    for (QQuickItem* child : item->childItems())
      if (QObject* found = find(child, name, seen)) return found;
    return nullptr;
  }
  return find(qvariant_cast<QQuickItem*>(from->property("contentItem")), name, seen);
}

QObject* find(QObject* from, const QString& name) {
  QSet<QObject*> seen;
  return find(from, name, seen);
}

bool visibleItem(QObject* o) { return o && o->property("visible").toBool(); }

// The app's window over empty XDG folders, the in-memory keyring and pam_wrapper's PAM.
class WindowWorld {
 public:
  void start() {
    ASSERT_FALSE(qgetenv("LD_PRELOAD").isEmpty()) << "run through CTest, which preloads pam_wrapper";
    ASSERT_TRUE(pamtest::PamFixture::shared().valid());
    pamtest::PamFixture::shared().setPasswordStatus(QStringLiteral("P"));
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      qputenv(name, QByteArray::fromStdString(dir.file(name)));
    setSecretStore(secrets);
  }
  void stop() {
    // The scene's windows go before the engine that made them.
    scene.reset();
    engine.reset();
    settings.reset();
    setSecretStore(nullptr);
  }

  // The window loaded, unlocked with the login password, the first-run view on screen.
  void openUnlocked() {
    settings = std::make_unique<UserSettings>();
    scene = std::make_unique<AppScene>(*settings);
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->rootContext()->setContextProperty(QStringLiteral("scene"), scene.get());
    scene->setWindowSource(engine.get(), QUrl(QStringLiteral("qrc:/Velmora/Window/qml/AppShell.qml")));
    window = scene->openWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(scene->shells().size(), 1);
    AppShell* shell = scene->shells().first();

    // Locked at first: the lock screen, no window content yet, and the password prompt.
    ASSERT_NE(scene->lock(), nullptr);
    ASSERT_TRUE(scene->lock()->locked());
    EXPECT_EQ(find(window, QStringLiteral("welcomeFull")), nullptr);
    EXPECT_EQ(shell->root(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return scene->lock()->prompt()->active(); }));
    scene->lock()->prompt()->submit(QStringLiteral("secret"));
    ASSERT_TRUE(spinUntil([&] { return !scene->lock()->locked(); }));

    // Nothing saved: the first-run view fills the window.
    ASSERT_TRUE(spinUntil([&] {
      welcome = find(window, QStringLiteral("welcomeFull"));
      return visibleItem(welcome);
    }));
    root = shell->root();
    ASSERT_NE(root, nullptr);
  }

  // A button below `within` (the whole window when null), once it shows and takes clicks; clicked.
  void clickWhenReady(const QString& name, const QString& within = QString()) {
    QObject* button = nullptr;
    ASSERT_TRUE(spinUntil([&] {
      button = find(within.isEmpty() ? window : find(window, within), name);
      return visibleItem(button) && button->property("enabled").toBool();
    })) << name.toStdString() << " " << (root->hostPage() ? root->hostPage()->stateText().toStdString() : "no page");
    QMetaObject::invokeMethod(button, "clicked");
  }

  // The home page's "Terminal" tile: the server's own shell.
  void openServerShell() { clickWhenReady(QStringLiteral("tile_Terminal"), QStringLiteral("homeTiles")); }

  // The project's page, once the server lists the project, and its "Terminal" tile.
  void openProjectShell(const QString& path) {
    ASSERT_TRUE(spinUntil([&] {
      if (!root->hostPage()) return false;
      for (const RepoInfo& r : root->hostPage()->visibleProjects())
        if (r.path == path) return true;
      return false;
    })) << (root->hostPage() ? root->hostPage()->stateText().toStdString() : "no page");
    root->hostPage()->showPageNamed(QStringLiteral("project"), path);
    clickWhenReady(QStringLiteral("tile_Terminal"), QStringLiteral("projectTiles"));
  }

  // The home page's "Continue" card, once it offers the chat of that title.
  void continueChat(const QString& title) {
    root->hostPage()->showPageNamed(QStringLiteral("home"));
    ASSERT_TRUE(spinUntil([&] {
      QObject* name = find(window, QStringLiteral("continueName"));
      return visibleItem(find(window, QStringLiteral("continueCard"))) && name &&
             name->property("text").toString() == title;
    }));
    clickWhenReady(QStringLiteral("continueCard"));
  }

  // The main page's terminal, once it is connected.
  void expectConnectedTerminal(const QString& title) {
    ASSERT_NE(root->mainPage(), nullptr);
    EXPECT_EQ(root->mainPage()->title(), title);
    QObject* terminal = root->mainPage()->terminal();
    ASSERT_NE(terminal, nullptr);
    ASSERT_TRUE(spinUntil([&] { return terminal->property("stateName").toString() == QStringLiteral("connected"); }))
        << terminal->property("stateName").toString().toStdString() << " "
        << terminal->property("stateText").toString().toStdString();
    EXPECT_TRUE(visibleItem(find(window, QStringLiteral("mainSession"))));
  }

  vltest::TempDir dir{"first-run"};
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<UserSettings> settings;
  std::unique_ptr<AppScene> scene;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QObject* window = nullptr;
  QObject* welcome = nullptr;
  RootController* root = nullptr;
};

class FirstRun : public ::testing::Test {
 public:
  void SetUp() override { world.start(); }
  void TearDown() override { world.stop(); }
  WindowWorld world;
};

TEST_F(FirstRun, UnlockAddThisComputerAndOpenItsShell) {
  ASSERT_NO_FATAL_FAILURE(world.openUnlocked());
  QObject* useHere = find(world.welcome, QStringLiteral("useThisComputer"));
  ASSERT_NE(useHere, nullptr);
  EXPECT_EQ(useHere->property("text").toString(), QStringLiteral("Use this computer"));
  QMetaObject::invokeMethod(useHere, "clicked");
  ASSERT_EQ(world.scene->store()->hosts().size(), 1);
  EXPECT_EQ(world.scene->store()->hosts().first().local, true);

  // Its home page's "Terminal" tile opens the server's shell, which connects at once.
  ASSERT_NO_FATAL_FAILURE(world.openServerShell());
  ASSERT_NO_FATAL_FAILURE(world.expectConnectedTerminal(QStringLiteral("Shell")));
  EXPECT_FALSE(world.scene->lock()->locked());
}

// The same new user's own server: the test sshd with a HOME of the test's own holding a
// git repo ("repo"), the built host agent installed by the link, and the fake agent.
class ServerRun : public agenttest::AgentsOverSshd {
 public:
  static constexpr const char* kChatID = "3b9e4c1a-7d2f-4e6a-9c8b-1a2b3c4d5e6f";

  void SetUp() override {
    if (!std::filesystem::exists(helpertest::distFolder() + "/vlhost-linux-amd64.gz"))
      GTEST_SKIP() << "no shipped host agent builds in this build tree";
    {
      // sshd must not run with pam_wrapper preloaded: it would ask the test's PAM services.
      const QByteArray preload = qgetenv("LD_PRELOAD");
      qunsetenv("LD_PRELOAD");
      qunsetenv("PAM_WRAPPER");
      AgentsOverSshd::SetUp();
      qputenv("LD_PRELOAD", preload);
      qputenv("PAM_WRAPPER", "1");
    }
    if (IsSkipped() || HasFatalFailure()) return;
    world.start();
    // An earlier conversation in the repo, for the server's chat list.
    const std::string log = home + "/.claude/projects/-repo/" + kChatID + ".jsonl";
    std::filesystem::create_directories(std::filesystem::path(log).parent_path());
    vltest::writeFile(log,
                      R"({"type":"user","cwd":")" + repo +
                          R"(","message":{"role":"user","content":"Earlier question"},"timestamp":"2026-12-15T10:00:00Z"})"
                          "\n",
                      0600);
    ownHome();
  }
  void TearDown() override {
    world.stop();
    // Only this test's agent: tests beside it share the remote user.
    if (!IsSkipped() && sshd) vlhost(std::string("agent stop -id c-") + kChatID);
    AgentsOverSshd::TearDown();
  }
  WindowWorld world;
};

TEST_F(ServerRun, AddTheServerTrustItOpenAProjectShellAndChat) {
  ASSERT_NO_FATAL_FAILURE(world.openUnlocked());
  QMetaObject::invokeMethod(find(world.welcome, QStringLiteral("useThisComputer")), "clicked");
  ASSERT_EQ(world.scene->store()->hosts().size(), 1);

  // This device's key line, as the settings show it, authorized on the server.
  const LoadedDeviceKey device = loadDeviceKey(true);
  sshd->authorizeLine(user, SSHConnection::authorizedKey(device.publicKey, QStringLiteral("velmora:") +
                                                                               deviceLabel(device.publicKey))
                                .toStdString());

  // "Add host" opens the editor; its fields are typed in and the device key picked.
  QObject* add = nullptr;
  ASSERT_TRUE(spinUntil([&] { return visibleItem(add = find(world.window, QStringLiteral("addHost"))); }));
  QMetaObject::invokeMethod(add, "clicked");
  QObject* sheet = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    sheet = find(world.window, QStringLiteral("editorSheet"));
    return sheet && find(sheet, QStringLiteral("saveButton"));
  }));
  const auto type = [&](const char* name, const QString& text) {
    QObject* field = find(sheet, QString::fromLatin1(name));
    ASSERT_NE(field, nullptr) << name;
    QObject* input = qvariant_cast<QObject*>(field->property("field"));
    ASSERT_NE(input, nullptr) << name;
    input->setProperty("text", text);
    QMetaObject::invokeMethod(input, "textEdited");
  };
  ASSERT_NO_FATAL_FAILURE(type("nameField", QStringLiteral("test sshd")));
  ASSERT_NO_FATAL_FAILURE(type("addressField", QStringLiteral("127.0.0.1")));
  ASSERT_NO_FATAL_FAILURE(type("userField", QString::fromStdString(user)));
  ASSERT_NO_FATAL_FAILURE(type("portField", QString::number(sshd->port())));
  QObject* picker = find(sheet, QStringLiteral("methodPicker"));
  ASSERT_NE(picker, nullptr);
  QObject* box = qvariant_cast<QObject*>(picker->property("box"));
  ASSERT_NE(box, nullptr);
  const int deviceKey = HostEditor::methodChoices().indexOf(QStringLiteral("This device's key"));
  QMetaObject::invokeMethod(box, "activated", Q_ARG(int, deviceKey));
  QObject* save = find(sheet, QStringLiteral("saveButton"));
  ASSERT_TRUE(save->property("enabled").toBool());
  QMetaObject::invokeMethod(save, "clicked");
  ASSERT_TRUE(spinUntil([&] { return world.scene->store()->hosts().size() == 2; }));
  Host saved;
  for (const Host& h : world.scene->store()->hosts())
    if (!h.local) saved = h;
  EXPECT_EQ(saved.auth, Host::Auth::deviceKey);
  EXPECT_EQ(saved.port, sshd->port());
  EXPECT_FALSE(saved.pinnedHostKey);

  // The new server's page: its first connection asks to trust the key.
  ASSERT_TRUE(spinUntil([&] {
    return world.root->hostPage() && world.root->hostPage()->name() == QStringLiteral("test sshd") &&
           world.root->hostPage()->stateName() == QStringLiteral("confirmHostKey");
  })) << (world.root->hostPage() ? world.root->hostPage()->stateName().toStdString() : "no page");
  QObject* trust = find(world.window, QStringLiteral("panelButton"));
  ASSERT_TRUE(visibleItem(trust));
  EXPECT_EQ(trust->property("text").toString(), QStringLiteral("Trust and connect"));
  QMetaObject::invokeMethod(trust, "clicked");

  // Connected, the host agent installed: the repo's project shell opens.
  ASSERT_NO_FATAL_FAILURE(world.openProjectShell(QString::fromStdString(repo)));
  ASSERT_NO_FATAL_FAILURE(world.expectConnectedTerminal(QStringLiteral("repo")));
  EXPECT_EQ(world.root->hostPage()->stateName(), QStringLiteral("connected"));

  // The earlier chat opens; a message typed in the composer gets the fake agent's answer.
  script({R"({"init":true})", R"({"until":"user"})",
          R"({"out":{"type":"assistant","message":{"content":[{"type":"text","text":"Hello from the agent"}]}}})",
          R"({"out":{"type":"result","is_error":false,"result":"Hello from the agent"}})", R"({"hold":true})"});
  ASSERT_NO_FATAL_FAILURE(world.continueChat(QStringLiteral("Earlier question")));
  ASSERT_NE(world.root->mainPage(), nullptr);
  // the chat page once the server's info names Claude Code (the fake agent on its PATH)
  ASSERT_TRUE(spinUntil([&] { return world.root->mainPage() && world.root->mainPage()->chatView(); }))
      << world.root->mainPage()->contentText().toStdString();
  // the session page shows the chat screen over the session
  AgentSessionModel* chat = world.root->mainPage()->chatView()->session();
  ASSERT_NE(chat, nullptr);
  QObject* composer = nullptr;
  ASSERT_TRUE(spinUntil([&] { return visibleItem(composer = find(world.window, QStringLiteral("composerField"))); }));
  composer->setProperty("text", QStringLiteral("Say hello"));
  QObject* send = find(world.window, QStringLiteral("sendButton"));
  ASSERT_TRUE(spinUntil([&] { return send && send->property("enabled").toBool(); }));
  QMetaObject::invokeMethod(send, "clicked");

  const auto shows = [&](const QString& text) {
    for (const ChatItem& item : chat->items()) {
      const auto* user = std::get_if<ChatItem::User>(&item.kind);
      const auto* reply = std::get_if<ChatItem::Assistant>(&item.kind);
      if ((user && user->text == text) || (reply && reply->text == text)) return true;
    }
    return false;
  };
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("Hello from the agent")); }))
      << int(chat->status().kind()) << " " << chat->status().message().toStdString();
  EXPECT_TRUE(shows(QStringLiteral("Say hello")));
  // and the screen shows it as plain text in the conversation's list
  QObject* list = find(world.window, QStringLiteral("chatList"));
  ASSERT_NE(list, nullptr);
  QObject* text = nullptr;
  const std::function<QObject*(QQuickItem*)> showing = [&](QQuickItem* from) -> QObject* {
    if (from->isVisible() && from->property("text").toString() == QStringLiteral("Hello from the agent") &&
        from->property("textFormat").isValid())
      return from;
    for (QQuickItem* child : from->childItems())
      if (QObject* found = showing(child)) return found;
    return nullptr;
  };
  ASSERT_TRUE(spinUntil([&] { return (text = showing(qobject_cast<QQuickItem*>(list))) != nullptr; }));
  EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText));
}

}  // namespace

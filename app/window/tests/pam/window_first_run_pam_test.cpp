// The whole window as a new user meets it, from empty XDG folders: the lock asks for the
// login password (Linux-PAM with pam_wrapper preloaded, "secret" for the current user),
// the first-run view's "Use this computer" adds This Computer, and its page's "Shell"
// opens a terminal at once. The saved data's keyring is the in-memory one.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

#include "PamSupport.h"
#include "TestSupport.h"
#include "lock/AppLock.h"
#include "store/HostStore.h"
#include "store/SecretStore.h"
#include "store/UserSettings.h"
#include "temp_dir.h"
#include "terminal/TerminalView.h"
#include "window/AppScene.h"
#include "window/RootController.h"
#include "window/SessionPage.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

using namespace vl::app;
using bridgetest::spinUntil;

namespace {

// The item or object of that name anywhere below `from`, visual children included.
QObject* find(QObject* from, const QString& name) {
  if (!from) return nullptr;
  if (from->objectName() == name) return from;
  for (QObject* child : from->children())
    if (QObject* found = find(child, name)) return found;
  if (auto* item = qobject_cast<QQuickItem*>(from))
    for (QQuickItem* child : item->childItems())
      if (QObject* found = find(child, name)) return found;
  if (auto* window = qobject_cast<QQuickWindow*>(from)) return find(window->contentItem(), name);
  return nullptr;
}

bool visibleItem(QObject* o) { return o && o->property("visible").toBool(); }

class FirstRun : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(qgetenv("LD_PRELOAD").isEmpty()) << "run through CTest, which preloads pam_wrapper";
    ASSERT_TRUE(pamtest::PamFixture::shared().valid());
    pamtest::PamFixture::shared().setPasswordStatus(QStringLiteral("P"));
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      qputenv(name, QByteArray::fromStdString(dir.file(name)));
    setSecretStore(secrets);
  }
  void TearDown() override {
    engine.reset();
    scene.reset();
    settings.reset();
    setSecretStore(nullptr);
  }

  vltest::TempDir dir{"first-run"};
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<UserSettings> settings;
  std::unique_ptr<AppScene> scene;
  std::unique_ptr<QQmlApplicationEngine> engine;
};

TEST_F(FirstRun, UnlockAddThisComputerAndOpenItsShell) {
  registerTerminalTypes();
  settings = std::make_unique<UserSettings>();
  scene = std::make_unique<AppScene>(*settings);
  engine = std::make_unique<QQmlApplicationEngine>();
  engine->addImportPath(QStringLiteral("qrc:/"));
  engine->rootContext()->setContextProperty(QStringLiteral("scene"), scene.get());
  engine->load(QUrl(QStringLiteral("qrc:/Velmora/Window/qml/AppShell.qml")));
  ASSERT_FALSE(engine->rootObjects().isEmpty());
  QObject* window = engine->rootObjects().first();

  // Locked at first: the lock screen, no window content yet, and the password prompt.
  ASSERT_NE(scene->lock(), nullptr);
  ASSERT_TRUE(scene->lock()->locked());
  EXPECT_EQ(find(window, QStringLiteral("welcomeFull")), nullptr);
  ASSERT_TRUE(spinUntil([&] { return scene->lock()->prompt()->active(); }));
  scene->lock()->prompt()->submit(QStringLiteral("secret"));
  ASSERT_TRUE(spinUntil([&] { return !scene->lock()->locked(); }));

  // Nothing saved: the first-run view fills the window.
  QObject* welcome = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    welcome = find(window, QStringLiteral("welcomeFull"));
    return visibleItem(welcome);
  }));
  QObject* useHere = find(welcome, QStringLiteral("useThisComputer"));
  ASSERT_NE(useHere, nullptr);
  EXPECT_EQ(useHere->property("text").toString(), QStringLiteral("Use this computer"));
  QMetaObject::invokeMethod(useHere, "clicked");
  ASSERT_EQ(scene->store()->hosts().size(), 1);
  EXPECT_EQ(scene->store()->hosts().first().local, true);

  // Its page offers "Shell" first; choosing it opens a terminal that connects at once.
  QObject* shellRow = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    shellRow = find(window, QStringLiteral("sessionRow0"));
    return shellRow != nullptr;
  }));
  QMetaObject::invokeMethod(shellRow, "clicked");
  auto* root = qobject_cast<RootController*>(scene->root());
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->mainPage(), nullptr);
  EXPECT_EQ(root->mainPage()->title(), QStringLiteral("Shell"));
  QObject* terminal = root->mainPage()->terminal();
  ASSERT_NE(terminal, nullptr);
  ASSERT_TRUE(spinUntil([&] { return terminal->property("stateName").toString() == QStringLiteral("connected"); }))
      << terminal->property("stateName").toString().toStdString() << " "
      << terminal->property("stateText").toString().toStdString();

  // The window shows it; the lock never came back.
  EXPECT_TRUE(visibleItem(find(window, QStringLiteral("mainSession"))));
  EXPECT_FALSE(scene->lock()->locked());
}

}  // namespace

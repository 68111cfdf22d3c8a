// The window shell over the real store (a temporary vault syncing through a temporary
// folder, on a manual clock, its sync passes counted) and the real app lock: what the
// window holds at each state of the lock, the sync when the app becomes active, the 20 s
// loop of each window, the chats it brings back then, and the view task it runs on.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QSettings>

#include <chrono>
#include <memory>

#include "LaunchTestSupport.h"
#include "TestSupport.h"
#include "lock/AppLock.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/SessionRegistry.h"
#include "store/FolderSync.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"
#include "store/VaultSync.h"
#include "wait.h"
#include "window/AppShell.h"
#include "window/ScenePhase.h"
#include "window/ViewTask.h"

using namespace vl::app;
using namespace std::chrono_literals;
using bridgetest::spinUntil;

namespace {

class ShellWorld {
 public:
  explicit ShellWorld(bool lockOn) : settings(QString::fromStdString(fx.dir.file("app.conf"))) {
    QDir().mkpath(QString::fromStdString(fx.dir.file("sync")));
    QSettings(QString::fromStdString(fx.dir.file("settings.conf")), QSettings::IniFormat)
        .setValue(QLatin1String(kSyncFolderKey), QString::fromStdString(fx.dir.file("sync")));
    settings.setAppLockEnabled(lockOn);
    lock = std::make_unique<AppLock>(settings, lockClock, fx.check);
  }
  ~ShellWorld() { settle(); }

  // Waits for the store's first pass, then counts the passes that start.
  void start() {
    ASSERT_TRUE(spinUntil([&] { return fx.store->sync() && !fx.store->sync()->running(); }));
    QObject::connect(fx.store->sync(), &VaultSync::changed, fx.store.get(), [this] {
      if (fx.store->sync()->running()) ++passes;
    });
  }

  std::unique_ptr<AppShell> shell() {
    auto s = std::make_unique<AppShell>(*fx.store, *lock, settings, phase);
    s->setShown(true);
    return s;
  }

  // Moves the store's clock on and lets any pass it started end.
  void advance(std::chrono::milliseconds by) {
    fx.clock.advance(by);
    settle();
  }
  void settle() {
    spinUntil([&] { return !fx.store->sync() || !fx.store->sync()->running(); });
    QCoreApplication::processEvents();
  }

  void unlock() {
    fx.check.isAvailable = false;
    lock->unlock();
    ASSERT_TRUE(spinUntil([&] { return !lock->locked(); }));
    fx.check.isAvailable = true;
  }
  // Away longer than the grace, and back.
  void relock() {
    lock->applicationStateChanged(Qt::ApplicationInactive);
    lockClock.advance(std::chrono::seconds(3601));
    lock->applicationStateChanged(Qt::ApplicationActive);
  }
  void setActive(bool on) { phase.setState(on ? Qt::ApplicationActive : Qt::ApplicationInactive); }

  launchtest::StoreOnDisk fx;
  UserSettings settings;
  ManualClock lockClock;
  ScenePhase phase;
  std::unique_ptr<AppLock> lock;
  int passes = 0;
};

}  // namespace

TEST(AppShellLayers, TheMainWindowComesWithTheFirstUnlockAndStaysUnderTheLock) {
  {
    ShellWorld w(true);
    auto shell = w.shell();
    ASSERT_TRUE(shell->locked());
    EXPECT_FALSE(shell->everUnlocked());
    EXPECT_EQ(shell->root(), nullptr);  // nor its registry

    w.unlock();
    ASSERT_NE(shell->root(), nullptr);
    EXPECT_TRUE(shell->everUnlocked());
    RootController* root = shell->root();
    SessionRegistry* registry = &root->registry();

    w.relock();
    ASSERT_TRUE(shell->locked());
    EXPECT_EQ(shell->root(), root);
    EXPECT_EQ(&shell->root()->registry(), registry);
    w.unlock();
    EXPECT_EQ(shell->root(), root);
  }
  {
    // Lock off: the reaction at first show builds the main window at once.
    ShellWorld w(false);
    AppShell shell(*w.fx.store, *w.lock, w.settings, w.phase);
    EXPECT_EQ(shell.root(), nullptr);
    shell.setShown(true);
    EXPECT_TRUE(shell.everUnlocked());
    EXPECT_NE(shell.root(), nullptr);
    EXPECT_FALSE(shell.locked());
  }
}

TEST(AppShellSync, BecomingActiveSyncsHalfASecondLaterAndTheLastActivationWins) {
  ShellWorld w(false);
  w.start();
  // The phase the shell first sees is no change.
  w.setActive(true);
  auto shell = w.shell();
  EXPECT_FALSE(w.fx.store->syncPending());

  w.setActive(false);
  w.setActive(true);
  w.advance(300ms);
  w.setActive(false);
  w.setActive(true);
  w.advance(400ms);
  EXPECT_EQ(w.passes, 0);
  w.advance(100ms);
  EXPECT_EQ(w.passes, 1);
  w.advance(10s);
  EXPECT_EQ(w.passes, 1);
}

TEST(AppShellSync, EachShownWindowSyncsEveryTwentySecondsWhileActiveLockedOrNot) {
  ShellWorld w(true);
  w.start();
  auto shell = w.shell();
  ASSERT_TRUE(shell->locked());
  w.advance(20s);
  EXPECT_EQ(w.passes, 0);  // not active: the loop wakes and does nothing

  w.setActive(true);
  w.advance(500ms);  // the activation's own pass
  ASSERT_EQ(w.passes, 1);
  w.advance(19500ms);
  EXPECT_EQ(w.passes, 2);
  w.advance(20s);
  EXPECT_EQ(w.passes, 3);

  // Hidden: the wait cut short is a wake-up, so one last pass, then no loop.
  w.advance(5s);
  shell->setShown(false);
  w.settle();
  EXPECT_EQ(w.passes, 4);
  EXPECT_FALSE(shell->syncLoop().running());
  w.advance(60s);
  EXPECT_EQ(w.passes, 4);
  shell->setShown(true);
  w.advance(20s);
  EXPECT_EQ(w.passes, 5);
}

TEST(AppShellSync, AWindowClosedWhileItsSyncRunsEndsItsLoopAndTheOthersGoOn) {
  ShellWorld w(false);
  w.start();
  w.setActive(true);
  auto first = w.shell();
  auto second = w.shell();

  // Both loops wake together: one pass runs, the other window's call finds it running.
  w.fx.clock.advance(20s);
  ASSERT_TRUE(w.fx.store->sync()->running());
  first.reset();
  w.settle();
  EXPECT_EQ(w.passes, 1);
  EXPECT_TRUE(second->syncLoop().running());

  for (int i = 2; i <= 4; ++i) {
    w.advance(20s);
    EXPECT_EQ(w.passes, i);
  }
  EXPECT_TRUE(w.fx.store->problemText().isEmpty());
  EXPECT_TRUE(w.fx.store->syncProblemText().isEmpty()) << w.fx.store->syncProblemText().toStdString();
}

TEST(AppShellSync, AWindowClosedDuringItsWaitWakesOnceAndStops) {
  ShellWorld w(false);
  w.start();
  w.setActive(true);
  auto shell = w.shell();
  w.advance(5s);
  // The wait cut short counts as a wake-up: the phase reads active, so one last pass.
  shell.reset();
  w.settle();
  EXPECT_EQ(w.passes, 1);
  EXPECT_EQ(w.fx.clock.pendingWaits(), 0);
  w.advance(60s);
  EXPECT_EQ(w.passes, 1);
}

// ---- the view task

namespace {

// View state that a run writes to late, through a QPointer.
class Page : public QObject {
 public:
  int ticks = 0;
};

}  // namespace

// Coming back to the front brings back every chat of the window whose stream was lost
// while its agent ran, shown or not; a chat whose agent has ended stays as it is.
TEST(AppShellChats, BecomingActiveReattachesTheChatsLostWhileTheirAgentRan) {
  ShellWorld w(false);
  auto shell = w.shell();
  ASSERT_NE(shell->root(), nullptr);
  Host h;
  h.name = QStringLiteral("a");
  h.hostname = QStringLiteral("a.example");
  h.user = QStringLiteral("me");
  w.fx.store->saveHost(h);
  SessionRegistry& registry = shell->root()->registry();
  const SessionRegistry::Link link = registry.link(h, *w.fx.store);
  const auto chat = [&](const QString& name, bool running) {
    SessionTarget t;
    t.hostID = h.id;
    t.name = name;
    t.path = QStringLiteral("/srv/app");
    auto model = std::dynamic_pointer_cast<AgentSessionModel>(registry.agentSession(t, link));
    model->setRunning(running);
    model->streamClosed(true);  // as when its stream ends with the connection
    return model;
  };
  const auto lost = chat(QStringLiteral("c1"), true);
  const auto ended = chat(QStringLiteral("c2"), false);
  ASSERT_EQ(lost->status(), AgentSessionStatus::reconnecting());
  ASSERT_EQ(ended->status(), AgentSessionStatus::offline());
  ASSERT_FALSE(link->connecting());

  w.setActive(true);
  EXPECT_TRUE(link->connecting()) << "the lost chat attaches again";
  EXPECT_EQ(lost->status(), AgentSessionStatus::reconnecting());
  EXPECT_EQ(ended->status(), AgentSessionStatus::offline());
}

TEST(ViewTask, RunsWhileShownAndStartsAgainForANewKey) {
  ManualClock clock;
  auto page = std::make_unique<Page>();
  int ended = 0;
  const QPointer<Page> pointer(page.get());
  auto* task = new ViewTask([&clock, &ended, view = pointer](ViewTask::Run run) -> QCoro::Task<void> {
    while (!run->cancelled()) {
      co_await run->sleep(clock, 1s);
      if (run->cancelled()) break;
      if (view) ++view->ticks;
    }
    ++ended;
  });
  EXPECT_FALSE(task->running());
  clock.advance(5s);
  EXPECT_EQ(page->ticks, 0);

  task->setKey(QStringLiteral("a"));  // a key while hidden starts nothing
  EXPECT_EQ(task->starts(), 0);
  task->setShown(true);
  EXPECT_TRUE(task->running());
  clock.advance(2s);
  EXPECT_EQ(page->ticks, 2);

  // A new key: the old run's wait ends at once and the run ends; a new one starts.
  task->setKey(QStringLiteral("b"));
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(task->starts(), 2);
  EXPECT_TRUE(task->running());
  EXPECT_EQ(clock.pendingWaits(), 1);
  clock.advance(1s);
  EXPECT_EQ(page->ticks, 3);

  task->setShown(false);
  EXPECT_EQ(ended, 2);
  EXPECT_FALSE(task->running());
  EXPECT_EQ(clock.pendingWaits(), 0);

  // The view goes while a run waits: a late write finds its pointer empty.
  task->setShown(true);
  page.reset();
  clock.advance(3s);
  delete task;
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(clock.pendingWaits(), 0);
}

// The app lock over a scripted owner check and manual time: when it locks after time away,
// what each answer of the check does to the lock and the shared context, and the replies on
// the GUI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "LockTestSupport.h"
#include "TestSupport.h"
#include "lock/AppLock.h"
#include "store/SharedAuth.h"
#include "store/UserSettings.h"

using namespace std::chrono_literals;
using namespace vl::app;

namespace {

using bridgetest::spinUntil;

class AppLockTest : public ::testing::Test {
 public:
  // A lock over settings that hold `ini` as written by hand.
  AppLock& make(const QByteArray& ini = {}) {
    lock.reset();
    settings.reset();
    // a new file each time: QSettings keeps a file's contents across instances and takes a
    // rewrite of the same size within one timestamp tick for the same file
    const QString path = dir.filePath(QStringLiteral("settings-%1.ini").arg(++files));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[General]\n" + ini);
    f.close();
    settings = std::make_unique<UserSettings>(path);
    lock = std::make_unique<AppLock>(*settings, clock, check);
    return *lock;
  }

  // Unlocks through a computer that cannot check its owner.
  void openUp() {
    check.isAvailable = false;
    lock->unlock();
    ASSERT_TRUE(spinUntil([&] { return !lock->locked(); }));
    check.isAvailable = true;
  }

  void away(std::chrono::milliseconds howLong) {
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    clock.advance(howLong);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  }

  QTemporaryDir dir;
  int files = 0;
  ManualClock clock;
  locktest::ScriptedCheck check;
  std::unique_ptr<UserSettings> settings;
  std::unique_ptr<AppLock> lock;
};

TEST_F(AppLockTest, LocksOnlyAfterMoreThanTheClampedGraceAway) {
  struct Case {
    QByteArray stored;  // the "appLockGrace" line as the file holds it; empty: absent
    std::chrono::milliseconds away;
    bool locks;
  };
  const Case cases[] = {
      {"", 900s, false},
      {"", 901s, true},
      {"appLockGrace=0", 900s, false},
      {"appLockGrace=0", 901s, true},
      {"appLockGrace=30", 900s, false},
      {"appLockGrace=30", 901s, true},
      {"appLockGrace=60", 60s, false},  // exactly the grace
      {"appLockGrace=60", 61s, true},
      {"appLockGrace=1800", 1800s, false},
      {"appLockGrace=1800", 1800001ms, true},
      {"appLockGrace=7200", 3600s, false},
      {"appLockGrace=7200", 3601s, true},
      {"appLockGrace=1e300", 3601s, true},
      {"appLockGrace=-5", 900s, false},
      {"appLockGrace=-5", 901s, true},
      {"appLockGrace=nan", 900s, false},
      {"appLockGrace=nan", 901s, true},
      {"appLockGrace=soon", 901s, true},
      {"appLockGrace=true", 900s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.toStdString() + " away " + std::to_string(c.away.count()) + " ms");
    AppLock& l = make(c.stored + "\n");
    openUp();
    const QByteArray before = AppLock::sharedAuthContext();
    away(c.away);
    EXPECT_EQ(l.locked(), c.locks);
    EXPECT_EQ(sharedauth::isLocked(), c.locks);
    // a lock drops the context, so the next one is new
    EXPECT_EQ(AppLock::sharedAuthContext() != before, c.locks);
    EXPECT_FALSE(l.leftAt());
  }
}

TEST_F(AppLockTest, StartsLockedUnlessTheSettingIsPlainlyOff) {
  const std::pair<QByteArray, bool> cases[] = {
      {"", true},
      {"appLockEnabled=true", true},
      {"appLockEnabled=false", false},
      {"appLockEnabled=no", true},
      {"appLockEnabled=0", true},
      {"appLockEnabled=", true},
  };
  for (const auto& [stored, locked] : cases) {
    SCOPED_TRACE(stored.toStdString());
    AppLock& l = make(stored + "\n");
    EXPECT_EQ(l.locked(), locked);
    EXPECT_EQ(sharedauth::isLocked(), locked) << "the device key's signer reads the flag";
    EXPECT_EQ(l.lockEnabled(), locked);
  }
}

TEST_F(AppLockTest, LeftAtFollowsTheApplicationState) {
  AppLock& l = make("appLockEnabled=false\n");
  const WallTime start = clock.now();
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  clock.advance(5s);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationHidden);  // the same absence
  EXPECT_EQ(l.leftAt(), start);
  clock.advance(2000s);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_FALSE(l.leftAt()) << "cleared with the lock off too";
  EXPECT_FALSE(l.locked());

  // Turning the lock on later does not count the old absence, and does not lock by itself.
  settings->setAppLockEnabled(true);
  EXPECT_FALSE(l.locked());
  away(10s);
  EXPECT_FALSE(l.locked());

  // A clock that goes back is no absence.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  clock.set(clock.now() - 5000s);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_FALSE(l.locked());

  // Turning it off does not unlock a locked app.
  away(901s);
  EXPECT_TRUE(l.locked());
  settings->setAppLockEnabled(false);
  EXPECT_TRUE(l.locked());
}

TEST_F(AppLockTest, UnlockMapsEachAnswerOfTheCheck) {
  struct Case {
    const char* name;
    bool available;
    std::optional<QString> typed;  // none: cancelled
    bool unlocks;
    bool prompted;
    bool newContext;
  };
  const Case cases[] = {
      {"right password", true, QStringLiteral("secret"), true, true, true},
      {"wrong password", true, QStringLiteral("Secret"), false, true, false},
      {"cancelled", true, std::nullopt, false, true, false},
      {"cannot check its owner", false, std::nullopt, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppLock& l = make();
    check.isAvailable = c.available;
    check.checks = check.finished = 0;
    check.reasons.clear();
    const QByteArray before = AppLock::sharedAuthContext();
    l.unlock();
    l.unlock();  // one check at a time
    if (c.prompted) {
      ASSERT_TRUE(spinUntil([&] { return l.prompt()->active(); }));
      EXPECT_EQ(l.prompt()->reason(), QStringLiteral("Unlock Velmora"));
      if (c.typed) l.prompt()->submit(*c.typed);
      else l.prompt()->cancel();
    }
    ASSERT_TRUE(spinUntil([&] { return check.finished == 1; }));
    QCoreApplication::processEvents();  // the answer comes through replyOnMain
    if (c.typed && !c.unlocks) {
      // A password that was not right: the prompt is back at once and says so.
      ASSERT_TRUE(spinUntil([&] { return l.prompt()->active(); }));
      EXPECT_EQ(l.prompt()->note(), QStringLiteral("That password is not right. Try again."));
      EXPECT_EQ(l.prompt()->reason(), QStringLiteral("Unlock Velmora"));
      EXPECT_EQ(check.checks, 2);
      l.prompt()->cancel();
      ASSERT_TRUE(spinUntil([&] { return check.finished == 2; }));
      QCoreApplication::processEvents();
      EXPECT_EQ(l.prompt()->note(), QString()) << "the note belongs to that one question";
      check.checks = check.finished = 1;
      check.reasons.removeLast();
    }
    EXPECT_EQ(l.locked(), !c.unlocks);
    EXPECT_EQ(sharedauth::isLocked(), !c.unlocks);
    EXPECT_EQ(check.checks, 1);
    EXPECT_EQ(check.reasons, QStringList{QStringLiteral("Unlock Velmora")});
    EXPECT_FALSE(l.prompt()->active());
    const QByteArray after = AppLock::sharedAuthContext();
    EXPECT_EQ(after != before, c.newContext) << "a granted unlock stores its own context";
    EXPECT_EQ(AppLock::sharedAuthContext(), after);

    // Unlocked, unlock asks nothing; locked, it asks again.
    l.unlock();
    QCoreApplication::processEvents();
    EXPECT_EQ(check.checks, c.unlocks ? 1 : 2);
    if (!c.unlocks) {
      ASSERT_TRUE(spinUntil([&] { return l.prompt()->active(); }));
      l.prompt()->cancel();
    }
  }
}

TEST_F(AppLockTest, TheUnlockContextLastsUntilTheNextLock) {
  AppLock& l = make();
  l.unlock();
  ASSERT_TRUE(spinUntil([&] { return l.prompt()->active(); }));
  l.prompt()->submit(QStringLiteral("secret"));
  ASSERT_TRUE(spinUntil([&] { return !l.locked(); }));
  const QByteArray unlocked = AppLock::sharedAuthContext();
  away(100s);
  EXPECT_EQ(AppLock::sharedAuthContext(), unlocked);
  away(901s);
  ASSERT_TRUE(l.locked());
  const QByteArray fresh = AppLock::sharedAuthContext();
  EXPECT_NE(fresh, unlocked);
  EXPECT_EQ(fresh.size(), unlocked.size());
}

TEST_F(AppLockTest, ALockGoneBeforeItsCheckAnswersIsLeftAlone) {
  make();
  lock->unlock();
  ASSERT_TRUE(spinUntil([&] { return lock->prompt()->active(); }));
  lock.reset();  // its prompt ends as cancelled
  EXPECT_EQ(check.prompt(), nullptr);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(check.checks, 1);
}

TEST_F(AppLockTest, RiskyChoicesPassOnlyWhenTheOwnerIsConfirmed) {
  make("appLockEnabled=false\n");
  struct Case {
    const char* name;
    bool available;
    std::optional<QString> typed;
    bool applied;
  };
  const Case cases[] = {
      {"right password", true, QStringLiteral("secret"), true},
      {"wrong password", true, QStringLiteral("nope"), false},
      {"cancelled", true, std::nullopt, false},
      {"cannot check its owner", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check.isAvailable = c.available;
    std::optional<bool> answer;
    AppLock::confirmRisky(check, QStringLiteral("Turn off app lock"), [&](bool ok) { answer = ok; });
    if (c.available) {
      ASSERT_TRUE(spinUntil([&] { return lock->prompt()->active(); }));
      EXPECT_EQ(lock->prompt()->reason(), QStringLiteral("Turn off app lock"));
      if (c.typed) lock->prompt()->submit(*c.typed);
      else lock->prompt()->cancel();
    }
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.applied);
  }
}

TEST(AppLockReplyOnMain, RunsTheCompletionLaterOnTheGuiThread) {
  QThread* const gui = QCoreApplication::instance()->thread();
  std::atomic<int> calls{0};
  std::atomic<bool> onGui{true};
  auto completion = [&](bool result) {
    if (QThread::currentThread() != gui || !result) onGui = false;
    ++calls;
  };
  AppLock::replyOnMain(true, completion);
  EXPECT_EQ(calls, 0) << "never inside the call";
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { AppLock::replyOnMain(true, completion); });
  for (auto& w : workers) w.join();
  EXPECT_TRUE(spinUntil([&] { return calls == 5; }));
  EXPECT_TRUE(onGui);
}

TEST(AppLockSharedContext, SafeFromManyThreadsAtOnce) {
  std::atomic<bool> bad{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 3 == 0) AppLock::dropSharedContext();
        else if (AppLock::sharedAuthContext().size() != 16) bad = true;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_FALSE(bad);
  const QByteArray now = AppLock::sharedAuthContext();
  EXPECT_EQ(AppLock::sharedAuthContext(), now);
}

}  // namespace

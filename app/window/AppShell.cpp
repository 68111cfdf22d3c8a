/*
 * Drives one window from its shown state, the lock and the app's phase. The first setShown(true)
 * runs lockChanged() and only then starts listening to the phase. lockChanged() makes the root
 * controller once, when the lock is open, and later locking leaves it in place. The sync loop is
 * told of each change of the shown state, and a return to the front schedules an extra sync and
 * tells the root.
 */
#include "window/AppShell.h"

#include <QPointer>
#include <QQmlEngine>

#include <utility>

#include "lock/AppLock.h"
#include "store/HostStore.h"
#include "window/ScenePhase.h"
#include "window/Updater.h"
#include "window/ViewTask.h"

namespace vl::app {

namespace {

// The periodic sync: waits, then syncs when the app is active, and again. A wait cut short
// by the window going away counts as a wake-up; the loop then ends at its next check.
QCoro::Task<void> syncEvery(ViewTask::Run run, QPointer<HostStore> store, QPointer<ScenePhase> phase, Clock& clock) {
  while (!run->cancelled()) {
    co_await run->sleep(clock, AppShell::kSyncInterval);
    // Both pointers are checked after the wait, since the store or the phase may have gone during
    // it.
    if (store && phase && phase->active()) co_await store->syncNow();
  }
}

}  // namespace

AppShell::AppShell(HostStore& store, AppLock& lock, UserSettings& settings, ScenePhase& phase,
                   RootController::Options options, QObject* parent)
    : QObject(parent),
      store_(store),
      lock_(lock),
      settings_(settings),
      phase_(phase),
      options_(std::move(options)),
      syncLoop_(new ViewTask(
          [store = QPointer<HostStore>(&store), phase = QPointer<ScenePhase>(&phase),
           clock = &store.clock()](ViewTask::Run run) { return syncEvery(std::move(run), store, phase, *clock); },
          this)) {
  QObject::connect(&lock_, &AppLock::lockedChanged, this, [this] {
    emit lockedChanged();
    // Before the first show nothing is made; setShown() reads the lock itself then.
    if (everShown_) lockChanged();
  });
  QObject::connect(&Updater::shared(), &Updater::message, this, [this](const QString& text) {
    // The updater is shared, so each shell hears its messages; only a shell that asked takes the
    // next one, and exchange() clears the request with it.
    if (!std::exchange(askedForUpdates_, false)) return;
    setUpdateMessage(text);
  });
}

AppShell::~AppShell() {
  // The loop first: it may wake and read the store once more, never this shell.
  delete syncLoop_;
  syncLoop_ = nullptr;
  root_.reset();
}

bool AppShell::locked() const { return lock_.locked(); }

void AppShell::setShown(bool on) {
  if (on == shown_) return;
  shown_ = on;
  emit shownChanged();
  if (on && !std::exchange(everShown_, true)) {
    lockChanged();
    QObject::connect(&phase_, &ScenePhase::activeChanged, this, &AppShell::phaseChanged);
  }
  syncLoop_->setShown(on);
}

void AppShell::lockChanged() {
  if (lock_.locked() || everUnlocked_) return;
  everUnlocked_ = true;
  root_ = std::make_unique<RootController>(store_, settings_, &lock_, options_);
  QQmlEngine::setObjectOwnership(root_.get(), QQmlEngine::CppOwnership);
  // The root is set before either signal, so a handler of both finds it.
  emit everUnlockedChanged();
  emit rootChanged();
}

void AppShell::phaseChanged(bool active) {
  if (!active) return;
  store_.scheduleSync(HostStore::kActiveSyncDelay);
  if (root_) root_->appActive();
}

void AppShell::checkForUpdates() {
  askedForUpdates_ = true;
  Updater::shared().checkForUpdates();
}

void AppShell::dismissUpdateMessage() { setUpdateMessage(QString()); }

void AppShell::setUpdateMessage(const QString& text) {
  // Equal text sends no signal, so a repeated answer is announced again only after a dismissal or
  // another text.
  if (text == updateMessage_) return;
  updateMessage_ = text;
  emit updateMessageChanged();
}

}  // namespace vl::app

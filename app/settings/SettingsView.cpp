#include "settings/SettingsView.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QVariantMap>

#include <cmath>
#include <exception>

#include "bridge/CoreVersion.h"
#include "bridge/Tailnet.h"
#include "bridge/Wording.h"
#include "link/HostCommands.h"
#include "link/LocalNotifier.h"
#include "lock/AppLock.h"
#include "store/DeviceKey.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"
#include "terminal/TerminalLook.h"

namespace vl::app {

namespace {

QVariantList optionList(const QList<UserSettings::Option>& options) {
  QVariantList out;
  for (const UserSettings::Option& o : options)
    out.push_back(QVariantMap{{QStringLiteral("value"), o.value}, {QStringLiteral("label"), o.label}});
  return out;
}

QVariantList optionsOf(const char* key) { return optionList(UserSettings::setting(QString::fromLatin1(key))->options); }

}  // namespace

SettingsView::SettingsView(UserSettings& settings, HostStore& store, OwnerCheck& check, QDBusConnection bus,
                           QObject* parent)
    : QObject(parent), settings_(settings), store_(store), check_(check), bus_(std::move(bus)) {
  connect(&settings_, &UserSettings::appLockGraceChanged, this, &SettingsView::shownGraceChanged);
  connect(&settings_, &UserSettings::syncFolderChanged, this, &SettingsView::syncFolderChanged);
  connect(&store_, &HostStore::syncProblemChanged, this, &SettingsView::syncChanged);
  connect(&store_, &HostStore::lastSyncChanged, this, &SettingsView::syncChanged);
}

SettingsView::~SettingsView() = default;

void SettingsView::setApplicationVersion() { QCoreApplication::setApplicationVersion(QStringLiteral(VL_APP_VERSION)); }

QString SettingsView::tailnetText(const std::optional<TailnetStatus>& status) {
  if (!status || status->state == u"Stopped") return QStringLiteral("Off");
  if (status->state == u"Running") return QStringLiteral("Connected");
  if (status->state == u"NeedsLogin") return QStringLiteral("Needs sign-in");
  return QStringLiteral("Starting");
}

double SettingsView::shownGraceFor(double stored) { return std::isfinite(stored) && stored >= 60 ? stored : 900; }

double SettingsView::shownGrace() const { return shownGraceFor(settings_.appLockGrace()); }

QString SettingsView::syncProblem() const { return store_.syncProblemText(); }

QString SettingsView::lastSyncText() const {
  const std::optional<QDateTime>& at = store_.lastSync();
  if (!at || !at->isValid()) return QString();
  const QDateTime local = at->toLocalTime();
  const QLocale locale;
  return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
         locale.toString(local.time(), QLocale::ShortFormat);
}

QString SettingsView::syncFolder() const { return settings_.syncFolder(); }

QString SettingsView::appVersion() { return QCoreApplication::applicationVersion(); }

QString SettingsView::coreVersion() {
  const QString v = vl::app::coreVersion();
  return v.isEmpty() ? QStringLiteral("?") : v;
}

QVariantList SettingsView::chatFontOptions() { return optionsOf("chatFont"); }
QVariantList SettingsView::chatWidthOptions() { return optionsOf("chatWidth"); }
QVariantList SettingsView::bubbleColorOptions() { return optionsOf("chatBubbleColor"); }
QVariantList SettingsView::terminalFontOptions() { return optionList(UserSettings::terminalFonts()); }
QVariantList SettingsView::graceOptions() { return optionsOf("appLockGrace"); }

QVariantList SettingsView::themeOptions() {
  QList<UserSettings::Option> options;
  for (const TerminalLook::Theme& t : TerminalLook::themes()) options.push_back({t.id, t.name});
  return optionList(options);
}

QFont SettingsView::fixedFont() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

QString SettingsView::alertsFooter() { return wording(Wording::alertsFooter); }
QString SettingsView::securityFooter() { return wording(Wording::appLockFooter); }
QString SettingsView::syncHeader() { return wording(Wording::syncHeader); }
QString SettingsView::syncFooter() { return wording(Wording::syncFooter); }

void SettingsView::loadKey() {
  if (!keyLine_.isEmpty()) return;
  try {
    // Only the public half is read here: no presence needed.
    const QString line = deviceKeyLine(loadDeviceKey(false));
    if (line.isEmpty()) return;
    keyLine_ = line;
    keyIsHardware_ = false;
    emit keyChanged();
  } catch (const std::exception&) {
    // no keyring, a locked one, a broken item: the section says "Not available"
  }
}

void SettingsView::refreshTailnet() { readTailnet(); }

QCoro::Task<void> SettingsView::readTailnet() {
  const QPointer<SettingsView> self(this);
  std::optional<TailnetStatus> status;
  try {
    status = co_await Tailnet::status();
  } catch (const std::exception&) {
    // a node that cannot say counts as off
  }
  if (!self || self->closed_) co_return;
  if (self->tailnet_ == status) co_return;
  self->tailnet_ = std::move(status);
  emit self->tailnetChanged();
}

void SettingsView::copyKey() {
  if (keyLine_.isEmpty()) return;
  QGuiApplication::clipboard()->setText(keyLine_);
  if (copied_) return;
  copied_ = true;
  emit keyChanged();
}

void SettingsView::setAlerts(bool on) {
  if (!on) {
    settings_.setAlertsEnabled(false);
    return;
  }
  if (askingAlerts_ || settings_.alertsEnabled()) return;
  askingAlerts_ = true;
  emit alertsAskChanged();
  LocalNotifier::askServer(bus_, this, [this](bool answered) {
    askingAlerts_ = false;
    if (answered && !closed_) settings_.setAlertsEnabled(true);
    emit alertsAskChanged();
    if (!answered) emit refused();
  });
}

void SettingsView::askOwner(const char* reason, std::function<void()> apply) {
  if (checking_) return;
  checking_ = true;
  emit checkingChanged();
  AppLock::confirmRisky(check_, QString::fromLatin1(reason),
                        [self = QPointer<SettingsView>(this), apply = std::move(apply)](bool ok) {
                          if (!self) return;
                          self->checking_ = false;
                          emit self->checkingChanged();
                          // A sheet closed meanwhile keeps nothing of a late answer.
                          if (ok && !self->closed_) apply();
                          else emit self->refused();
                        });
}

void SettingsView::setLockEnabled(bool on) {
  if (on) {
    settings_.setAppLockEnabled(true);
    return;
  }
  if (!settings_.appLockEnabled()) return;
  askOwner(kLockOffReason, [this] { settings_.setAppLockEnabled(false); });
}

void SettingsView::chooseGrace(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return;
  if (seconds <= shownGrace()) {
    settings_.setAppLockGrace(seconds);
    return;
  }
  askOwner(kLongerWaitReason, [this, seconds] { settings_.setAppLockGrace(seconds); });
}

void SettingsView::syncNow() {
  if (syncing_) return;
  runSync();
}

QCoro::Task<void> SettingsView::runSync() {
  const QPointer<SettingsView> self(this);
  syncing_ = true;
  emit syncChanged();
  co_await store_.syncNow();
  if (!self) co_return;
  self->syncing_ = false;
  emit self->syncChanged();
}

void SettingsView::chooseSyncFolder(const QUrl& folder) {
  if (!folder.isLocalFile()) return;
  const QString path = folder.toLocalFile();
  if (path.isEmpty()) return;
  settings_.setSyncFolder(path);
}

void SettingsView::done() {
  if (closed_) return;
  closed_ = true;
  emit closed();
}

}  // namespace vl::app

#include "settings/SettingsView.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QVariantMap>

#include <qrencode.h>

#include <cmath>
#include <exception>
#include <memory>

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
  connect(&settings_, &UserSettings::appLockGraceChanged, this, &SettingsView::graceSelectionChanged);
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

double SettingsView::graceSelectionFor(double stored) { return std::isfinite(stored) && stored >= 60 ? stored : 900; }

double SettingsView::graceSelection() const { return graceSelectionFor(settings_.appLockGrace()); }

QImage SettingsView::qrCodeImage(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code || code->width <= 0) return QImage();
  const int width = code->width;
  QImage image(width, width, QImage::Format_Grayscale8);
  for (int y = 0; y < width; ++y) {
    uchar* row = image.scanLine(y);
    // the lowest bit of each module's byte is set for a dark module
    for (int x = 0; x < width; ++x) row[x] = (code->data[y * width + x] & 1) ? 0 : 255;
  }
  return image;
}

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
QVariantList SettingsView::graceChoices() { return optionsOf("appLockGrace"); }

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

QString SettingsView::keyFooter() const {
  const QString share = QStringLiteral("This public half is safe to share: add it to a server to let this device sign in.");
  if (!keyIsHardware_) return share;
  return QStringLiteral("The private half lives in this device's secure chip and cannot be copied off it. ") + share;
}

void SettingsView::setShowKey(bool on) {
  if (showKey_ == on) return;
  showKey_ = on;
  emit showKeyChanged();
}

void SettingsView::loadKey() {
  if (!keyLine_.isEmpty()) return;
  try {
    const LoadedDeviceKey key = loadDeviceKey(true);
    const QString line = deviceKeyLine(key);
    if (line.isEmpty()) return;
    keyIsHardware_ = key.hardware;
    keyLine_ = line;
  } catch (const std::exception&) {
    // no keyring, a locked one, a damaged item, a key the core refuses: "Not available"
    return;
  }
  const QImage code = qrCodeImage(keyLine_);
  if (!code.isNull()) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (code.save(&buffer, "PNG")) keyCode_ = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
  }
  emit keyChanged();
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
  QClipboard* clipboard = QGuiApplication::clipboard();
  // nothing of what was there before stays beside the line
  clipboard->clear();
  clipboard->setText(keyLine_);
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

void SettingsView::askOwner(const char* reason, std::function<void(UserSettings&)> apply) {
  if (checking_) return;
  checking_ = true;
  emit checkingChanged();
  // The owner said yes to this change: it is stored even when the sheet has gone meanwhile.
  AppLock::confirmRisky(check_, QString::fromLatin1(reason),
                        [self = QPointer<SettingsView>(this), settings = QPointer<UserSettings>(&settings_),
                         apply = std::move(apply)](bool ok) {
                          if (ok && settings) apply(*settings);
                          if (!self) return;
                          self->checking_ = false;
                          emit self->checkingChanged();
                          if (!ok) emit self->refused();
                        });
}

void SettingsView::setLockEnabled(bool on) {
  if (on) {
    settings_.setAppLockEnabled(true);
    return;
  }
  if (!settings_.appLockEnabled()) return;
  askOwner(kLockOffReason, [](UserSettings& settings) { settings.setAppLockEnabled(false); });
}

void SettingsView::setGrace(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return;
  if (seconds <= graceSelection()) {
    ++*graceStores_;
    settings_.setAppLockGrace(seconds);
    return;
  }
  askOwner(kLongerWaitReason, [seconds, stores = graceStores_, asked = *graceStores_](UserSettings& settings) {
    if (*stores == asked) settings.setAppLockGrace(seconds);
  });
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

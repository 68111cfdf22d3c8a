/*
 * Turns the stored settings, the device key, the tailnet's status and the sync state into texts,
 * lists and images that QML can bind to, and carries the sheet's choices back. Harmless changes
 * are stored at once, while turning the lock off or waiting longer goes through askOwner first.
 * Answers that come later hold a QPointer to the page: a granted or answered choice is stored
 * first, and page state is touched only if the page still exists. Shared counters tell such an
 * answer that a newer choice has overtaken it. Once done has set closed_, the tailnet setters drop
 * what a running read loop still delivers.
 */
#include "settings/SettingsView.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QTimeZone>
#include <QVariantMap>

#include <QtQml/qqmlextensionplugin.h>
#include <qrencode.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <exception>
#include <memory>

#include "bridge/CoreVersion.h"
#include "bridge/Tailnet.h"
#include "bridge/VLError.h"
#include "bridge/Wording.h"
#include "chat/TerminalLook.h"
#include "link/HostCommands.h"
#include "link/LocalNotifier.h"
#include "lock/AppLock.h"
#include "store/DeviceKey.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"
#include "terminal/TerminalViewSurface.h"
#include "vl_core.h"

// The looks of the chat rows (Velmora.Chat), for every program that shows the sheet.
Q_IMPORT_QML_PLUGIN(Velmora_ChatPlugin)

namespace vl::app {

namespace {

// The map keys "value" and "label" are the names under which QML finds the two halves of an
// option.
QVariantList optionList(const QList<UserSettings::Option>& options) {
  QVariantList out;
  for (const UserSettings::Option& o : options)
    out.push_back(QVariantMap{{QStringLiteral("value"), o.value}, {QStringLiteral("label"), o.label}});
  return out;
}

// The bridge's user-facing text of a failure.
QString problemText(const std::exception& e) {
  // The more specific type is tried first, as what() is only the fallback for other exceptions.
  if (const auto* vl = dynamic_cast<const VLError*>(&e)) return vl->description();
  return QString::fromUtf8(e.what());
}

// `key` must name a setting that UserSettings knows, because the result of the lookup is
// dereferenced directly.
QVariantList optionsOf(const char* key) { return optionList(UserSettings::setting(QString::fromLatin1(key))->options); }

}  // namespace

SettingsView::SettingsView(UserSettings& settings, HostStore& store, OwnerCheck& check, QDBusConnection bus,
                           QObject* parent)
    : QObject(parent), settings_(settings), store_(store), check_(check), bus_(std::move(bus)), clock_(&systemClock()) {
  // The page's own signals repeat those of the settings and the store, so bindings to derived
  // values such as graceSelection are read again when the source changes elsewhere. With `this` as
  // the receiver, the connections end with the page.
  connect(&settings_, &UserSettings::appLockGraceChanged, this, &SettingsView::graceSelectionChanged);
  connect(&settings_, &UserSettings::syncFolderChanged, this, &SettingsView::syncFolderChanged);
  connect(&store_, &HostStore::syncProblemChanged, this, &SettingsView::syncChanged);
  connect(&store_, &HostStore::lastSyncChanged, this, &SettingsView::syncChanged);
}

SettingsView::~SettingsView() = default;


QString SettingsView::tailnetText(const std::optional<TailnetStatus>& status) {
  // States are compared exactly, and one that is not listed here falls through to "Starting".
  if (!status || status->state == u"Stopped") return QStringLiteral("Off");
  if (status->state == u"Running") return QStringLiteral("Connected");
  if (status->state == u"NeedsLogin") return QStringLiteral("Needs sign-in");
  return QStringLiteral("Starting");
}

QUrl SettingsView::signInUrl(const std::optional<TailnetStatus>& status) {
  if (!status || status->running || !status->authURL || status->authURL->isEmpty()) return QUrl();
  // Strict parsing refuses a malformed address instead of repairing it. QUrl gives the scheme in
  // lower case, so the comparison below also holds for an address written with "HTTPS".
  const QUrl url(*status->authURL, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty()) return QUrl();
  return url;
}

QString SettingsView::syncTimeText(const QDateTime& at) {
  if (!at.isValid()) return QString();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(QLocale().bcp47Name().toStdString(), status);
  // ICU hands over ownership of the new format, hence the unique_ptr. A language tag it cannot
  // read falls back to English, and if no format can be made at all, Qt's short form is used.
  const std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kMedium, icu::DateFormat::kShort, U_FAILURE(status) ? icu::Locale::getEnglish() : locale));
  if (!format) return QLocale().toString(at.toLocalTime(), QLocale::ShortFormat);
  // The local time as Qt knows it, not ICU's own idea of the zone, cached at its first use.
  const QByteArray zone = QTimeZone::systemTimeZoneId();
  // The format takes ownership of the zone passed to it, so it must not be deleted here.
  format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.constData())));
  icu::UnicodeString text;
  // UDate is milliseconds since the epoch as a double, the same count Qt gives.
  format->format(static_cast<UDate>(at.toMSecsSinceEpoch()), text);
  // Both sides hold UTF-16 units, so the buffer can be read as QChar. The length is passed because
  // the buffer need not end in a null.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// A stored 60 stays 60, while 59, infinity and NaN all become 900.
double SettingsView::graceSelectionFor(double stored) { return std::isfinite(stored) && stored >= 60 ? stored : 900; }

double SettingsView::graceSelection() const { return graceSelectionFor(settings_.appLockGrace()); }

QImage SettingsView::qrCodeImage(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // Version 0 lets the library choose the smallest code that fits. The result must go back through
  // QRcode_free, which the pointer's deleter does on every return.
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code || code->width <= 0) return QImage();
  const int width = code->width;
  QImage image(width, width, QImage::Format_Grayscale8);
  for (int y = 0; y < width; ++y) {
    // QImage pads each row to a multiple of four bytes, while the code's data is packed: at width
    // 25 a row takes 28 bytes in the image but 25 in the code. Rows are therefore addressed
    // through scanLine, and the module at x = 3, y = 2 is data[53].
    uchar* row = image.scanLine(y);
    // the lowest bit of each module's byte is set for a dark module
    for (int x = 0; x < width; ++x) row[x] = (code->data[y * width + x] & 1) ? 0 : 255;
  }
  return image;
}

// Without a folder the store's problem says to choose one in Settings: here the folder row
// right below says it.
QString SettingsView::syncProblem() const {
  return settings_.syncFolder().isEmpty() ? QString() : store_.syncProblemText();
}

// Before the first sync an invalid QDateTime is passed on, which syncTimeText turns into empty
// text.
QString SettingsView::lastSyncText() const { return syncTimeText(store_.lastSync().value_or(QDateTime())); }

QString SettingsView::firstAddress(const std::optional<TailnetStatus>& status) {
  if (!status || !status->ips || status->ips->isEmpty()) return QString();
  return status->ips->first();
}

bool SettingsView::offersTurnOn(const std::optional<TailnetStatus>& status) {
  // The same test as the "Off" case of tailnetText; keep the two in step, or the row could say
  // "Off" without offering to turn the node on.
  return !status || status->state == u"Stopped";
}

QString SettingsView::vaultKeyRow() { return wording(Wording::vaultKeyRow); }

QString SettingsView::syncFolder() const { return settings_.syncFolder(); }

QString SettingsView::appVersion() { return QCoreApplication::applicationVersion(); }

QString SettingsView::coreVersion() {
  // The qualified name reaches the free function; a bare coreVersion() would find this member and
  // call itself without end.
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

QFont SettingsView::terminalFontFor(const QString& name, double size) { return TerminalViewSurface::fontFor(name, size); }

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
  // Without this test a binding that writes back the same value would raise the signal again.
  if (showKey_ == on) return;
  showKey_ = on;
  emit showKeyChanged();
}

void SettingsView::loadKey() {
  // A key that was loaded stays for the page's life; after a failure the line is still empty, so
  // the next call tries again.
  if (!keyLine_.isEmpty()) return;
  try {
    const LoadedDeviceKey key = loadDeviceKey(true);
    const QString line = deviceKeyLine(key);
    if (line.isEmpty()) return;
    // Written only after both calls that may throw have succeeded, so a failure leaves the flag
    // and the line as they were.
    keyIsHardware_ = key.hardware;
    keyLine_ = line;
  } catch (const std::exception&) {
    // no keyring, a locked one, a damaged item, a key the core refuses: "Not available"
    return;
  }
  // The code is optional: if the line does not fit or the PNG cannot be written, keyCode_ stays
  // empty and the line is still announced.
  const QImage code = qrCodeImage(keyLine_);
  if (!code.isNull()) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (code.save(&buffer, "PNG")) keyCode_ = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
  }
  // Sent once, after the line, the hardware flag and the code are all set, because all of them
  // notify through this signal.
  emit keyChanged();
}

void SettingsView::startTailnet() {
  // Clears the message of an earlier attempt before the new one can set its own.
  setTailnetProblem(std::nullopt);
  // The returned task is dropped on purpose: a QCoro task starts at once, and its coroutine goes
  // on without the task object.
  runTailnet();
}

QCoro::Task<void> SettingsView::runTailnet() {
  // The loop runs to its own end even when the sheet goes; it then writes nothing.
  const QPointer<SettingsView> self(this);
  // Copied before the first co_await, since clock_ cannot be read once the page is gone.
  Clock* const clock = clock_;
  try {
    Tailnet::Config config;
    config.stateDir = Tailnet::stateDirectory();
    config.hostname = QString::fromLatin1(kTailnetHostname);
    co_await Tailnet::start(std::move(config));
  } catch (const std::exception& e) {
    if (self) self->setTailnetProblem(problemText(e));
    co_return;
  }
  // Ends when the node runs, a read fails or kTailnetReads is reached. With 150 reads there are at
  // most 149 waits, as the last read returns before sleeping.
  for (int reads = 0;;) {
    TailnetStatus status;
    try {
      status = co_await Tailnet::status();
    } catch (const std::exception& e) {
      if (self) self->setTailnetProblem(problemText(e));
      co_return;
    }
    // Read out before the status is moved into the page.
    const bool running = status.running;
    if (self) self->setTailnet(std::move(status));
    if (running || ++reads >= kTailnetReads) co_return;
    co_await clock->sleep(kTailnetReadGap);
  }
}

void SettingsView::stopTailnet() {
  vl_tailnet_stop();
  // Without a status the text reads "Off", the address and sign-in link are empty, and turning on
  // is offered again.
  setTailnet(std::nullopt);
}

void SettingsView::openTailnetSignIn() {
  // Goes through signInUrl again at the moment of the click, so an address that no longer passes
  // opens nothing.
  const QUrl url = tailnetSignIn();
  if (!url.isEmpty()) QDesktopServices::openUrl(url);
}

void SettingsView::setTailnet(std::optional<TailnetStatus> status) {
  // An unchanged status raises no signal, so repeated reads of the same state do not disturb the
  // bindings.
  if (closed_ || tailnet_ == status) return;
  tailnet_ = std::move(status);
  emit tailnetChanged();
}

void SettingsView::setTailnetProblem(std::optional<QString> problem) {
  if (closed_ || tailnetProblem_ == problem) return;
  tailnetProblem_ = std::move(problem);
  emit tailnetChanged();
}

void SettingsView::copyKey() {
  if (keyLine_.isEmpty()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  // nothing of what was there before stays beside the line
  clipboard->clear();
  clipboard->setText(keyLine_);
  // copied_ is never set back, so only the first copy has to notify.
  if (copied_) return;
  copied_ = true;
  emit keyChanged();
}

void SettingsView::setAlerts(bool on) {
  // every choice counts: an answer that comes after a later one is dropped
  const int choice = ++*alertsChoices_;
  setAlertsProblem(QString());
  if (!on) {
    settings_.setAlertsEnabled(false);
    setAskingAlerts(false);
    return;
  }
  setAskingAlerts(true);
  // The answer is stored even when the sheet has gone meanwhile: the settings outlive it.
  LocalNotifier::askServer(bus_, &settings_,
                           [self = QPointer<SettingsView>(this), settings = &settings_, choices = alertsChoices_,
                            choice](bool answered) {
                             // Returns without clearing askingAlerts_, because the newer choice
                             // now looks after that flag.
                             if (*choices != choice) return;
                             // Stored before the page is checked; the raw pointer relies on the
                             // settings outliving the page.
                             settings->setAlertsEnabled(answered);
                             if (!self) return;
                             self->setAskingAlerts(false);
                             if (answered) return;
                             // Set before refused goes out, so the reason is in place when the
                             // rows return to the stored value.
                             self->setAlertsProblem(QString::fromLatin1(kNoNotificationServer));
                             emit self->refused();
                           });
}

void SettingsView::setAskingAlerts(bool asking) {
  if (askingAlerts_ == asking) return;
  askingAlerts_ = asking;
  emit alertsAskChanged();
}

// `change` is kept as a bare pointer until the check ends, so it must be a string that lives that
// long, such as a literal; `reason` is converted before the call returns.
void SettingsView::askOwner(const char* reason, const char* change, std::function<void(UserSettings&)> apply) {
  if (checking_) return;
  checking_ = true;
  emit checkingChanged();
  setLockProblem(QString());
  // The owner said yes to this change: it is stored even when the sheet has gone meanwhile.
  AppLock::confirmRisky(check_, QString::fromLatin1(reason),
                        [self = QPointer<SettingsView>(this), settings = QPointer<UserSettings>(&settings_),
                         change, apply = std::move(apply)](OwnerCheck::Outcome outcome) {
                          const bool ok = outcome == OwnerCheck::Outcome::granted;
                          // The change is made before any page state, and through the settings'
                          // own guarded pointer, so it depends only on the settings still being
                          // there.
                          if (ok && settings) apply(*settings);
                          if (!self) return;
                          // Cleared before the signals, so that whoever handles them can start a
                          // new check.
                          self->checking_ = false;
                          emit self->checkingChanged();
                          if (ok) return;
                          // the row says why, unless the person cancelled
                          self->setLockProblem(AppLock::whyNot(outcome, QString::fromLatin1(change)));
                          emit self->refused();
                        });
}

void SettingsView::setLockProblem(QString text) {
  if (text == lockProblem_) return;
  lockProblem_ = std::move(text);
  emit problemsChanged();
}

void SettingsView::setAlertsProblem(QString text) {
  if (text == alertsProblem_) return;
  alertsProblem_ = std::move(text);
  emit problemsChanged();
}

void SettingsView::setLockEnabled(bool on) {
  if (on) {
    setLockProblem(QString());
    settings_.setAppLockEnabled(true);
    return;
  }
  // With the lock already off there is nothing to confirm, and the owner is not asked.
  if (!settings_.appLockEnabled()) return;
  askOwner(kLockOffReason, kLockOffChange, [](UserSettings& settings) { settings.setAppLockEnabled(false); });
}

void SettingsView::setGrace(double seconds) {
  // NaN has to go first: every comparison with it is false, so it would otherwise end up at the
  // owner check.
  if (!std::isfinite(seconds) || seconds < 0) return;
  if (seconds <= graceSelection()) {
    setLockProblem(QString());
    // Tells a check that is still open that a shorter wait has been chosen since.
    ++*graceStores_;
    settings_.setAppLockGrace(seconds);
    return;
  }
  // The count is captured when the question is asked. Say 900 is shown, 3600 is asked for at count
  // 4, and 300 is picked meanwhile: the count becomes 5, and a late yes no longer replaces the
  // 300.
  askOwner(kLongerWaitReason, kLongerWaitChange, [seconds, stores = graceStores_, asked = *graceStores_](UserSettings& settings) {
    if (*stores == asked) settings.setAppLockGrace(seconds);
  });
}

void SettingsView::syncNow() { store_.syncNow(); }

void SettingsView::chooseSyncFolder(const QUrl& folder) {
  // Only a path on this computer can be stored, so addresses with other schemes are ignored.
  if (!folder.isLocalFile()) return;
  const QString path = folder.toLocalFile();
  if (path.isEmpty()) return;
  settings_.setSyncFolder(path);
}

void SettingsView::done() {
  if (closed_) return;
  // Set before the signal, so a handler that calls done again stops at the test above and closed
  // is sent once.
  closed_ = true;
  emit closed();
}

}  // namespace vl::app

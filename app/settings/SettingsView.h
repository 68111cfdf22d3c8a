// The "Settings" sheet's controller: the app-wide settings (through UserSettings, so every
// page that reads one follows at once), this computer's key line, the built-in tailnet's
// status, the sync state and folder, and the versions. The QML sheet only binds to it and
// lays out; each section's rows live in a QML component of their own.
#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "bridge/Records.h"
#include "store/Clock.h"
#include "store/UserSettings.h"

namespace vl::app {

class HostStore;
class OwnerCheck;

class SettingsView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the window over the app's settings")
  Q_PROPERTY(vl::app::UserSettings* settings READ settings CONSTANT)
  Q_PROPERTY(QString keyLine READ keyLine NOTIFY keyChanged)
  Q_PROPERTY(bool keyIsHardware READ keyIsHardware NOTIFY keyChanged)
  Q_PROPERTY(bool copied READ copied NOTIFY keyChanged)
  Q_PROPERTY(bool showKey READ showKey WRITE setShowKey NOTIFY showKeyChanged)
  Q_PROPERTY(QString keyCode READ keyCode NOTIFY keyChanged)
  Q_PROPERTY(QString keyFooter READ keyFooter NOTIFY keyChanged)
  Q_PROPERTY(bool askingAlerts READ askingAlerts NOTIFY alertsAskChanged)
  // Why the last change of the lock or of Alerts did not take; empty when it did.
  Q_PROPERTY(QString lockProblem READ lockProblem NOTIFY problemsChanged)
  Q_PROPERTY(QString alertsProblem READ alertsProblem NOTIFY problemsChanged)
  Q_PROPERTY(double graceSelection READ graceSelection NOTIFY graceSelectionChanged)
  Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
  Q_PROPERTY(QString tailnetStatus READ tailnetStatus NOTIFY tailnetChanged)
  Q_PROPERTY(QString tailnetAddress READ tailnetAddress NOTIFY tailnetChanged)
  Q_PROPERTY(QUrl tailnetSignIn READ tailnetSignIn NOTIFY tailnetChanged)
  Q_PROPERTY(bool tailnetOff READ tailnetOff NOTIFY tailnetChanged)
  Q_PROPERTY(QString tailnetProblem READ tailnetProblem NOTIFY tailnetChanged)
  Q_PROPERTY(QString syncProblem READ syncProblem NOTIFY syncChanged)
  Q_PROPERTY(QString lastSyncText READ lastSyncText NOTIFY syncChanged)
  Q_PROPERTY(QString vaultKeyRow READ vaultKeyRow CONSTANT)
  Q_PROPERTY(QString syncFolder READ syncFolder NOTIFY syncFolderChanged)
  Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
  Q_PROPERTY(QString coreVersion READ coreVersion CONSTANT)
  Q_PROPERTY(QString helperVersion READ helperVersion CONSTANT)
  Q_PROPERTY(QVariantList chatFontOptions READ chatFontOptions CONSTANT)
  Q_PROPERTY(QVariantList chatWidthOptions READ chatWidthOptions CONSTANT)
  Q_PROPERTY(QVariantList bubbleColorOptions READ bubbleColorOptions CONSTANT)
  Q_PROPERTY(QVariantList terminalFontOptions READ terminalFontOptions CONSTANT)
  Q_PROPERTY(QVariantList themeOptions READ themeOptions CONSTANT)
  Q_PROPERTY(QVariantList graceChoices READ graceChoices CONSTANT)
  Q_PROPERTY(QFont fixedFont READ fixedFont CONSTANT)
  Q_PROPERTY(QString alertsFooter READ alertsFooter CONSTANT)
  Q_PROPERTY(QString securityFooter READ securityFooter CONSTANT)
  Q_PROPERTY(QString syncHeader READ syncHeader CONSTANT)
  Q_PROPERTY(QString syncFooter READ syncFooter CONSTANT)

 public:
  // The reasons the owner check shows for the two risky changes.
  static constexpr const char* kLockOffReason = "Turn off app lock";
  static constexpr const char* kLongerWaitReason = "Wait longer before locking";
  // The two changes as a refusal names them.
  static constexpr const char* kLockOffChange = "Turning the lock off";
  static constexpr const char* kLongerWaitChange = "A longer wait";
  // Under "Alerts" when no notification server answered.
  static constexpr const char* kNoNotificationServer =
      "Alerts need the desktop's notification service, and none answered. Alerts stay off.";
  // The host agent this app installs.
  static constexpr const char* kHelperVersion = "0.6.1";
  // The tailnet node's name, and how often and how far apart its status is read after
  // "Turn on".
  static constexpr const char* kTailnetHostname = "velmora";
  static constexpr int kTailnetReads = 150;
  static constexpr Clock::Duration kTailnetReadGap{2000};

  // `check` is the app lock's owner check; `bus` is where a notification server may answer
  // (the session bus in the app). Everything handed in must outlive the page.
  SettingsView(UserSettings& settings, HostStore& store, OwnerCheck& check, QDBusConnection bus,
               QObject* parent = nullptr);
  ~SettingsView() override;

  // "Off" without a status or when stopped, "Connected" running, "Needs sign-in" for a
  // login, "Starting" for any other state.
  static QString tailnetText(const std::optional<TailnetStatus>& status);
  // The status's sign-in address when the link is shown: an https address with a host, while
  // the node does not run; else empty. It comes from the control server: nothing else is
  // handed to the desktop.
  static QUrl signInUrl(const std::optional<TailnetStatus>& status);
  // The first of the status's addresses, empty without one.
  static QString firstAddress(const std::optional<TailnetStatus>& status);
  // "Turn on" is offered: no status, or the state is exactly "Stopped".
  static bool offersTurnOn(const std::optional<TailnetStatus>& status);
  // `at` in the locale's medium date and short time, in local time; empty when invalid.
  static QString syncTimeText(const QDateTime& at);
  // "appLockGrace" as the picker shows it: under 60 seconds (or not a number) is 900.
  static double graceSelectionFor(double stored);
  // `text`'s UTF-8 bytes as a QR code (level M, 8-bit mode), one pixel per module, black on
  // white without a quiet zone; a null image when the text does not fit in any code.
  static QImage qrCodeImage(const QString& text);

  UserSettings* settings() const { return &settings_; }
  QString keyLine() const { return keyLine_; }
  // This computer's key is a software key: never in a secure chip.
  bool keyIsHardware() const { return keyIsHardware_; }
  bool copied() const { return copied_; }
  bool showKey() const { return showKey_; }
  void setShowKey(bool on);
  // The key line's code as a PNG data address for the image row; empty without one.
  QString keyCode() const { return keyCode_; }
  QString keyFooter() const;
  bool askingAlerts() const { return askingAlerts_; }
  QString lockProblem() const { return lockProblem_; }
  QString alertsProblem() const { return alertsProblem_; }
  double graceSelection() const;
  bool checking() const { return checking_; }
  QString tailnetStatus() const { return tailnetText(tailnet_); }
  const std::optional<TailnetStatus>& tailnet() const { return tailnet_; }
  QString tailnetAddress() const { return firstAddress(tailnet_); }
  QUrl tailnetSignIn() const { return signInUrl(tailnet_); }
  bool tailnetOff() const { return offersTurnOn(tailnet_); }
  QString tailnetProblem() const { return tailnetProblem_.value_or(QString()); }
  QString syncProblem() const;
  // The last good sync as syncTimeText gives it; empty before the first.
  QString lastSyncText() const;
  static QString vaultKeyRow();
  QString syncFolder() const;
  static QString appVersion();
  // The core's version text, "?" when it gives none.
  static QString coreVersion();
  static QString helperVersion() { return QString::fromLatin1(kHelperVersion); }

  static QVariantList chatFontOptions();
  static QVariantList chatWidthOptions();
  static QVariantList bubbleColorOptions();
  static QVariantList terminalFontOptions();
  static QVariantList themeOptions();
  static QVariantList graceChoices();
  // The system's fixed font, for the key line.
  static QFont fixedFont();
  // The terminal preview's font: the terminal views' own rule for a stored name and size.
  Q_INVOKABLE static QFont terminalFontFor(const QString& name, double size);
  static QString alertsFooter();
  static QString securityFooter();
  static QString syncHeader();
  static QString syncFooter();

  // The clock of the waits between status reads; the system clock unless a test hands one
  // in. It must outlive every read loop.
  void setClock(Clock& clock) { clock_ = &clock; }

  // Each time the sheet is shown: the key line while there is none yet. A key that cannot
  // be loaded leaves the line empty, without a message.
  Q_INVOKABLE void loadKey();
  // "Turn on": returns at once; the node starts and its status is read until it runs.
  Q_INVOKABLE void startTailnet();
  // "Turn off": stops and forgets the node. The problem text stays.
  Q_INVOKABLE void stopTailnet();
  // The link "Sign in to Tailscale": the sign-in address in the browser.
  Q_INVOKABLE void openTailnetSignIn();
  // The clipboard holds the key line alone, as plain text; the button says "Copied" after.
  Q_INVOKABLE void copyKey();
  // Off stores false at once, asking nothing; on stores nothing yet, and then whether a
  // notification server answered (also once the sheet has gone). The latest choice wins.
  Q_INVOKABLE void setAlerts(bool on);
  // On stores true at once; off only after the owner check. One check at a time: a change
  // asked for while one is open is ignored. A granted check stores even after the sheet
  // closed.
  Q_INVOKABLE void setLockEnabled(bool on);
  // Not longer than the shown wait: stored at once; longer: after the owner check, unless a
  // shorter wait was stored meanwhile.
  Q_INVOKABLE void setGrace(double seconds);
  // "Sync now": one pass through the store (which runs one at a time); it runs on when the
  // sheet goes.
  Q_INVOKABLE void syncNow();
  // "Use on another computer…": the presenter opens the vault key's sheet.
  Q_INVOKABLE void openVaultKey() { emit vaultKeyRequested(); }
  // A local folder picked in the folder dialog; anything else is ignored.
  Q_INVOKABLE void chooseSyncFolder(const QUrl& folder);
  // "Done", and any other way the sheet goes away: late answers of the tailnet change
  // nothing (a notification server's answer and an owner's granted check still store).
  Q_INVOKABLE void done();

 signals:
  void keyChanged();
  void alertsAskChanged();
  void problemsChanged();
  void graceSelectionChanged();
  void showKeyChanged();
  void checkingChanged();
  void tailnetChanged();
  void syncChanged();
  void syncFolderChanged();
  // A refused change: the rows show the stored values again.
  void refused();
  // The sheet should close.
  void closed();
  void vaultKeyRequested();

 private:
  // `apply` gets the settings, which may outlive the page.
  // `change` names it when the check refuses.
  void askOwner(const char* reason, const char* change, std::function<void(UserSettings&)> apply);
  void setLockProblem(QString text);
  void setAlertsProblem(QString text);
  QCoro::Task<void> runTailnet();
  // Writes of a loop whose sheet has gone are dropped.
  void setTailnet(std::optional<TailnetStatus> status);
  void setTailnetProblem(std::optional<QString> problem);
  void setAskingAlerts(bool asking);

  UserSettings& settings_;
  HostStore& store_;
  OwnerCheck& check_;
  QDBusConnection bus_;
  QString keyLine_;
  bool keyIsHardware_ = false;
  QString keyCode_;
  bool copied_ = false;
  bool showKey_ = false;
  // Counts the waits stored at once, so that a longer one granted later does not undo them.
  std::shared_ptr<int> graceStores_ = std::make_shared<int>(0);
  // Counts the "Alerts" choices, so that a late answer does not undo a later one.
  std::shared_ptr<int> alertsChoices_ = std::make_shared<int>(0);
  bool askingAlerts_ = false;
  QString lockProblem_;
  QString alertsProblem_;
  bool checking_ = false;
  bool closed_ = false;
  Clock* clock_;
  std::optional<TailnetStatus> tailnet_;
  std::optional<QString> tailnetProblem_;
};

}  // namespace vl::app

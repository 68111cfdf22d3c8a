// The panel of a server that did not let this device in: it explains the refusal and offers
// the ways in that the connect flow found (approval from a device that is in, a one-time
// password sign-in, the setup line for a terminal that is already signed in, Tailscale SSH
// on port 22). It runs no command of its own: everything goes through the server's link and
// the store. While shown it waits for another device's approval of this device and then
// refreshes the link once. The QML card (qml/SignInRefusedCard.qml) binds to it.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>

#include "bridge/Wording.h"
#include "link/HostLink.h"

namespace vl::app {

class Clock;
class HostStore;
class ViewTask;

class SignInRefusedCard : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SignInRefusedCardController)
  QML_UNCREATABLE("made by the connection panel")
  // "true", "false" or "none": what the server said about password sign-in.
  Q_PROPERTY(QString approveElsewhere READ approveElsewhere CONSTANT)
  Q_PROPERTY(QString orApproveElsewhere READ orApproveElsewhere CONSTANT)
  Q_PROPERTY(QString passwordOffer READ passwordOffer NOTIFY helpChanged)
  // The main section's headline for that offer.
  Q_PROPERTY(QString headline READ headline NOTIFY helpChanged)
  // Where the password row is: "main", "other" (under "Other ways in") or "" (nowhere).
  Q_PROPERTY(QString passwordPlace READ passwordPlace NOTIFY helpChanged)
  Q_PROPERTY(bool hasNote READ hasNote NOTIFY helpChanged)
  // The password sign-in just failed: the card leads with trying the password again.
  Q_PROPERTY(bool passwordFailed READ passwordFailed NOTIFY helpChanged)
  Q_PROPERTY(QString note READ note NOTIFY helpChanged)
  Q_PROPERTY(QString keyLine READ keyLine NOTIFY helpChanged)
  Q_PROPERTY(bool tailscaleOffered READ tailscaleOffered NOTIFY helpChanged)
  Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
  Q_PROPERTY(QString copyLabel READ copyLabel NOTIFY copiedChanged)
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
  Q_PROPERTY(QString keyLabel READ keyLabel NOTIFY shownChanged)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
  Q_PROPERTY(bool canSignIn READ canSignIn NOTIFY passwordChanged)

 public:
  // The way in through a device that is already in.
  static QString approveElsewhere() { return wording(Wording::signInApproveElsewhere); }
  static QString orApproveElsewhere() { return wording(Wording::signInOrApproveElsewhere); }
  static constexpr std::chrono::seconds kApprovalEvery{5};

  // `store` and `clock` must outlive the card; the link is shared.
  SignInRefusedCard(SignInHelp help, std::shared_ptr<HostLink> link, HostStore& store, Clock& clock,
                    QObject* parent = nullptr);
  ~SignInRefusedCard() override;

  // The shell line that adds a key line to the remote user's authorized_keys once: the one
  // the password sign-in runs.
  static QString setupLine(const QString& keyLine);

  const SignInHelp& help() const { return help_; }
  // A new refusal while the card stays: its own state stays, a new key line restarts the wait.
  void setHelp(SignInHelp help);

  QString passwordOffer() const;
  QString headline() const;
  QString passwordPlace() const;
  bool hasNote() const { return help_.note.has_value(); }
  // A note with no known offer is what a failed password sign-in leaves.
  bool passwordFailed() const { return help_.note.has_value() && !help_.passwordOffered.has_value(); }
  QString note() const { return help_.note.value_or(QString()); }
  const QString& keyLine() const { return help_.keyLine; }
  bool tailscaleOffered() const { return help_.tailscalePortAnswers; }
  bool copied() const { return copied_; }
  QString copyLabel() const;
  bool shown() const { return shown_; }
  QString keyLabel() const;
  const QString& password() const { return password_; }
  void setPassword(const QString& v);
  bool canSignIn() const { return !password_.isEmpty(); }

  // "Sign in once": empties the field at once, then signs in with what it held.
  Q_INVOKABLE void signInOnce();
  // "Copy setup line": the line, as plain text alone, on the clipboard.
  Q_INVOKABLE void copySetupLine();
  // "Show this device's key" / "Hide this device's key".
  Q_INVOKABLE void toggleShown();
  Q_INVOKABLE void useTailscale();
  Q_INVOKABLE void tryAgain();
  // The card came on screen / went: the approval wait runs while it is on screen.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void disappeared();

  // The approval wait, for tests.
  ViewTask& approvalWait() const { return *wait_; }

 signals:
  void helpChanged();
  void copiedChanged();
  void shownChanged();
  void passwordChanged();

 private:
  SignInHelp help_;
  std::shared_ptr<HostLink> link_;
  bool copied_ = false;
  bool shown_ = false;
  QString password_;
  ViewTask* wait_ = nullptr;
};

}  // namespace vl::app

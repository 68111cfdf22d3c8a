// The check that the person at this computer owns it: their own login password, checked
// through PAM, before the app opens and before a risky choice such as letting another device
// into a server. The password comes from a prompt window that the UI registers; PAM runs off
// the GUI thread, in a new transaction per check. The check shows no text of its own.
#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace vl::app {

class Clock;

// The window that asks for the login password. Implemented by the UI (the app lock's
// prompt); called on the GUI thread.
class OwnerPrompt {
 public:
  virtual ~OwnerPrompt() = default;
  // Shows `reason` and waits for the password; nothing when the person cancels. The caller
  // wipes the bytes it gets once it has used them.
  virtual QCoro::Task<std::optional<QByteArray>> askPassword(QString reason) = 0;
};

class OwnerCheck {
 public:
  enum class Outcome {
    granted,      // authentication and the account check both passed
    refused,      // a wrong password, a conversation or module error, a time-out
    cancelled,    // the prompt was cancelled, or there is no prompt to ask with: nothing was typed
    unavailable,  // PAM cannot run, or the account has no usable password (locked or empty)
  };

  // The PAM service of the app. Until its own service file is installed, Linux-PAM uses "other".
  static constexpr const char* kServiceName = "velmora";
  // How long PAM may take over a password once it has it (a module that hangs).
  static constexpr std::chrono::seconds kVerdictLimit{60};
  // How long the account probe (`passwd -S`) may take.
  static constexpr std::chrono::seconds kProbeLimit{10};

  // A check in flight uses its OwnerCheck until it answers: keep the object alive that long.
  explicit OwnerCheck(QString service = QString::fromLatin1(kServiceName));
  // Waits for PAM's verdict on `clock`.
  OwnerCheck(QString service, Clock& clock);
  virtual ~OwnerCheck() = default;

  // The prompt stays registered until replaced or cleared (nullptr); it must outlive the
  // checks that use it.
  void setPrompt(OwnerPrompt* prompt);
  OwnerPrompt* prompt() const;

  // Whether a check can ask at all: PAM starts for the current user with the service (or
  // "other"), and `passwd -S` does not report the account's password locked ("L") or empty
  // ("NP"). Await it on the GUI thread.
  virtual QCoro::Task<bool> available();

  // One check: first whether it is available (when not, no prompt is shown), then the prompt
  // with `reason` while PAM runs. Without a registered prompt the check is refused. Await it
  // on the GUI thread.
  virtual QCoro::Task<Outcome> check(QString reason);

  // For the device approvals: true only when granted.
  QCoro::Task<bool> confirmOwner(QString reason);

 private:
  const QString service_;
  Clock& clock_;
  mutable std::mutex mu_;
  OwnerPrompt* prompt_ = nullptr;
};

// What `passwd -S` says of an account's password: the status word of its first line is "L"
// (locked) or "NP" (none) for an account that cannot prove its owner. Anything else,
// including a failed probe, leaves the decision to PAM.
bool passwordStatusUsable(const QByteArray& passwdOutput);

// The app's one owner check (service "velmora").
OwnerCheck& ownerCheck();

}  // namespace vl::app

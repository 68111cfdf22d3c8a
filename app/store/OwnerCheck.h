// The check that the person at this computer owns it: their own login password, checked
// through PAM, before a risky choice such as letting another device into a server. The
// password comes from a prompt window that the UI registers; PAM runs off the GUI thread.
// Every failure (no prompt, a cancelled prompt, a wrong password, PAM unable to run) is a
// plain "no"; the check shows no text of its own.
#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <mutex>
#include <optional>

namespace vl::app {

// The window that asks for the login password. Implemented by the UI (the approval banner,
// the app lock); called on the GUI thread.
class OwnerPrompt {
 public:
  virtual ~OwnerPrompt() = default;
  // Shows `reason` and waits for the password; nothing when the person cancels. The caller
  // wipes the bytes it gets once it has used them.
  virtual QCoro::Task<std::optional<QByteArray>> askPassword(QString reason) = 0;
};

class OwnerCheck {
 public:
  // The PAM service of the app. Until its own service file is installed, Linux-PAM uses "other".
  static constexpr const char* kServiceName = "velmora";

  explicit OwnerCheck(QString service = QString::fromLatin1(kServiceName));

  // The prompt stays registered until replaced or cleared (nullptr); it must outlive the
  // checks that use it.
  void setPrompt(OwnerPrompt* prompt);
  OwnerPrompt* prompt() const;

  // A fresh PAM transaction for the current user: true only when authentication and the
  // account check both succeed. Await it on the GUI thread.
  QCoro::Task<bool> confirmOwner(QString reason);

 private:
  const QString service_;
  mutable std::mutex mu_;
  OwnerPrompt* prompt_ = nullptr;
};

// The app's one owner check (service "velmora").
OwnerCheck& ownerCheck();

}  // namespace vl::app

// The server page's setup actions on a link: their fixed texts and time limits, and
// SetupActions, the part of a link that runs them and keeps what the page shows of them.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

#include "bridge/Records.h"
#include "link/ProviderPack.h"

namespace vl::app {

inline constexpr const char* kInstallingPrefix = "Installing ";
inline constexpr const char* kInstallDidNotFinish = "Install did not finish: ";
// How much of a failed install's output the page shows, in user-perceived characters.
inline constexpr int kInstallOutputTail = 300;

inline constexpr int32_t kProviderInstallTimeoutMs = 600000;
inline constexpr int32_t kStoreSecretTimeoutMs = 45000;
inline constexpr int32_t kEndTerminalTimeoutMs = 45000;
// The host agent's own text for a pair it will not store; the link gives it for a name or a
// value with a line break, which the host agent would read as a second pair.
inline constexpr const char* kInvalidSecretText = "invalid name or value";

// The problem text of an install that ended with a status other than 0: the end of its
// error output, or of its normal output when it wrote no errors.
QString installFailureText(const ExecResult& result);

class HostLink;

// A link's setup actions; none fails towards the caller: problems go into the message, and
// the page's data is read again afterwards. What they show is published as the link's
// `busy` and `setupMessage`. Owned by the link (setupActions()).
class SetupActions {
 public:
  explicit SetupActions(HostLink& link) : link_(link) {}
  SetupActions(const SetupActions&) = delete;
  SetupActions& operator=(const SetupActions&) = delete;

  // The install under way ("Installing " and its name), none when idle.
  const std::optional<QString>& busy() const { return busy_; }
  void setBusy(std::optional<QString> text);
  // The last action's problem, shown until the next action starts.
  const std::optional<QString>& message() const { return message_; }
  void setMessage(std::optional<QString> text);

  // Runs the provider's own install command in a login shell; one install at a time.
  QCoro::Task<void> installProvider(ProviderPack pack);
  // Stores NAME=value in the host agent's environment file; the value goes over stdin only.
  // A name or value with a line break (CR or LF) is refused here and never sent.
  QCoro::Task<void> storeSecret(QString name, QString value);
  // Ends the tmux session of a chat's terminal; failures are dropped.
  QCoro::Task<void> endTerminal(QString agentId);

 private:
  // Shows an action's problem, if it had one, and reads the server's info again.
  QCoro::Task<void> showAndReread(std::optional<QString> problem);

  HostLink& link_;
  std::optional<QString> busy_;
  std::optional<QString> message_;
};

}  // namespace vl::app

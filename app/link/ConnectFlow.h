// A link's connect flow: the saved record to an open connection, or a state the host page
// can act on, and the one attempt that every caller of the link's connection() shares.
#pragma once

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "bridge/Records.h"
#include "bridge/SSHConnection.h"

namespace vl::app {

class HostLink;
class HostLinkState;
struct SignInHelp;

// The flow runs one step per attempt: by default the flow below, replaced by tests. It
// connects, stores the new connection with the link's adoptConnection(), sets the link's
// state, and yields the connection, or sets the state and throws. Owned by the link
// (connectFlow()); the connection and the state it reaches stay the link's.
class ConnectFlow {
 public:
  using Connection = SSHConnection::Ptr;
  using State = HostLinkState;
  using Step = std::function<QCoro::Task<Connection>(HostLink&)>;

  explicit ConnectFlow(HostLink& link);
  ConnectFlow(const ConnectFlow&) = delete;
  ConnectFlow& operator=(const ConnectFlow&) = delete;

  // The link's open connection, connecting first when needed. Callers that ask while an
  // attempt runs share it and get its connection or its error; a failed attempt is not retried.
  QCoro::Task<Connection> connection();
  // Whether an attempt is running.
  bool running() const { return attempt_ != nullptr; }
  // The step the next attempt runs.
  void setStep(Step step) { step_ = std::move(step); }

  // The default step: sets connecting, then This Computer's shell or connectServer().
  QCoro::Task<Connection> connect();
  // The sentence of `failed` for a failure: by the words in its description, else the
  // description itself when the app wrote it, else a sentence of the app's own.
  QCoro::Task<QString> failureMessage(std::exception_ptr failure);

 private:
  struct Attempt;
  QCoro::Task<Connection> connectServer();
  // A Tailscale server that refused: the same settings signed with this device's key.
  QCoro::Task<Connection> retryWithDeviceKey(ConnectConfig settings);
  // Help for a refused sign-in of a Tailscale or device-key server; never fails.
  QCoro::Task<std::optional<SignInHelp>> signInHelp(QString description);
  static QCoro::Task<void> runAttempt(QPointer<HostLink> link, Step step, std::shared_ptr<Attempt> attempt);

  HostLink& link_;
  std::shared_ptr<Attempt> attempt_;
  Step step_;
};

}  // namespace vl::app

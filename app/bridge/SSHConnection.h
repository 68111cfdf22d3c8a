// The app's handle of one connection: an SSH connection that lives in the core, or
// This Computer, reached without SSH. Shared by reference; the core connection is closed
// exactly once, at close() or when the last reference goes away, never for This Computer.
#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

#include "bridge/Records.h"
#include "bridge/ShellSession.h"
#include "bridge/SignerBox.h"

namespace vl::app {

class SSHConnection : public std::enable_shared_from_this<SSHConnection> {
 public:
  using Opts = ShellOpts;
  using Ptr = std::shared_ptr<SSHConnection>;

  struct Forward {
    int64_t forward = 0;
    int64_t localPort = 0;
  };

  // Probes and operations of the type; all asynchronous ones run their blocking part on the
  // core queue and may throw VLError or ReplyDecodeError.
  static QCoro::Task<Ptr> connect(ConnectConfig config, std::shared_ptr<const SignerBox> signer = nullptr);
  // The key the server presents. The signer serves only a jump server that signs in with it.
  static QCoro::Task<HostKeyInfo> hostKey(ConnectConfig config, std::shared_ptr<const SignerBox> signer = nullptr);
  static QCoro::Task<bool> passwordOffered(ConnectConfig config);
  // Direct, on the caller's thread: the device key's login line.
  static QString authorizedKey(const QString& publicKey, const QString& comment);

  // This Computer: handle -1, host key of type "local", never touches the core.
  static Ptr makeLocal();

  QCoro::Task<ExecResult> exec(QString command, std::optional<QByteArray> stdinData = std::nullopt,
                               int32_t timeoutMs = 0);
  // A command stream without a terminal: a core stream, or a LocalStream on This Computer
  // (whose launch failure is thrown). Output and the one end arrive on the GUI thread.
  QCoro::Task<ShellSession::Ptr> openStream(QString command, ShellSession::DataHandler onData,
                                            ShellSession::ClosedHandler onClosed);
  // The blocking shell open, for offMain: the core holds `session` until its closed callback.
  // Throws the core's failure, after which no callback comes; a reply that cannot be read or
  // lacks the shell's handle throws too and leaves the session abandoned to the core.
  ShellSession::Ptr openShellBlocking(ShellSession::Ptr session, const std::string& optionsJson) const;
  // This Computer answers at once with the handle -1 and the requested port.
  QCoro::Task<Forward> openForward(QString host, int64_t port);
  // Direct; never waits for a server.
  void close();
  // Quitting: closes the core connection of every SSHConnection not closed yet, wherever it
  // is held, and from now on each new one as soon as it is made. Each core connection's
  // I/O thread has ended when its close returns.
  static void closeAllForQuit();

  int64_t id() const { return id_; }
  const HostKeyInfo& hostKey() const { return hostKey_; }
  bool isLocal() const { return isLocal_; }
  const std::shared_ptr<const SignerBox>& signer() const { return signer_; }
  bool closed() const { return closed_; }
  // The user-facing name of This Computer.
  static QString localName();

  ~SSHConnection();
  SSHConnection(const SSHConnection&) = delete;
  SSHConnection& operator=(const SSHConnection&) = delete;

 private:
  SSHConnection(int64_t id, HostKeyInfo hostKey, bool isLocal, std::shared_ptr<const SignerBox> signer);

  const int64_t id_;
  const HostKeyInfo hostKey_;
  const bool isLocal_;
  const std::shared_ptr<const SignerBox> signer_;
  bool closed_ = false;
};

}  // namespace vl::app

#include "bridge/SSHConnection.h"

#include "bridge/CoreQueue.h"
#include "bridge/LocalCommand.h"
#include "bridge/LocalStream.h"
#include "bridge/VLError.h"
#include "bridge/Wire.h"
#include "bridge/Wording.h"
#include "vl_core.h"

#include <mutex>
#include <set>

namespace vl::app {

namespace {

// The core handles not closed yet, wherever their connections are held: quitting closes
// them all, and one made after that (by a connect that was under way) at once.
struct OpenHandles {
  std::mutex mu;
  std::set<int64_t> ids;
  bool quitting = false;
};

OpenHandles& openHandles() {
  static auto* handles = new OpenHandles;  // core threads may still make one during exit
  return *handles;
}

}  // namespace

SSHConnection::SSHConnection(int64_t id, HostKeyInfo hostKey, bool isLocal, std::shared_ptr<const SignerBox> signer)
    : id_(id), hostKey_(std::move(hostKey)), isLocal_(isLocal), signer_(std::move(signer)) {
  if (isLocal_) return;
  OpenHandles& open = openHandles();
  {
    std::lock_guard<std::mutex> l(open.mu);
    if (!open.quitting) {
      open.ids.insert(id_);
      return;
    }
  }
  closed_ = true;
  vl_conn_close(id_);
}

SSHConnection::~SSHConnection() { close(); }

void SSHConnection::close() {
  if (closed_) return;
  closed_ = true;
  if (isLocal_) return;
  {
    OpenHandles& open = openHandles();
    std::lock_guard<std::mutex> l(open.mu);
    open.ids.erase(id_);
  }
  vl_conn_close(id_);
}

void SSHConnection::closeAllForQuit() {
  std::set<int64_t> ids;
  {
    OpenHandles& open = openHandles();
    std::lock_guard<std::mutex> l(open.mu);
    open.quitting = true;
    ids.swap(open.ids);
  }
  // the core ignores a handle closed already, so the connections' own later close is harmless
  for (int64_t id : ids) vl_conn_close(id);
}

SSHConnection::Ptr SSHConnection::makeLocal() {
  HostKeyInfo key{QStringLiteral("local"), QString(), QString(), true};
  return Ptr(new SSHConnection(-1, std::move(key), true, nullptr));
}

QString SSHConnection::localName() { return wording(Wording::thisComputer); }

QCoro::Task<SSHConnection::Ptr> SSHConnection::connect(ConnectConfig config, std::shared_ptr<const SignerBox> signer) {
  auto body = [config, signer]() -> Ptr {
    SecretText json = jsonRequest(config);
    // The core uses the box only during this call; `signer` keeps it alive meanwhile.
    char* reply = signer ? vl_connect(json.c_str(), vlSignTrampoline, const_cast<SignerBox*>(signer.get()))
                         : vl_connect(json.c_str(), nullptr, nullptr);
    json.wipe();
    Envelope e = decodeEnvelope(reply);
    if (!e.conn || !e.hostKey) throw badReply();
    return Ptr(new SSHConnection(*e.conn, std::move(*e.hostKey), false, signer));
  };
  co_return co_await offMain(std::move(body));
}

QCoro::Task<HostKeyInfo> SSHConnection::hostKey(ConnectConfig config, std::shared_ptr<const SignerBox> signer) {
  auto body = [config, signer]() -> HostKeyInfo {
    SecretText json = jsonRequest(config);
    char* reply = signer ? vl_host_key_via(json.c_str(), vlSignTrampoline, const_cast<SignerBox*>(signer.get()))
                         : vl_host_key_via(json.c_str(), nullptr, nullptr);
    json.wipe();
    Envelope e = decodeEnvelope(reply);
    if (!e.hostKey) throw VLError::failed(QString::fromUtf8(codes::kNoKey), QString::fromUtf8(texts::kNoKey));
    return std::move(*e.hostKey);
  };
  co_return co_await offMain(std::move(body));
}

QCoro::Task<bool> SSHConnection::passwordOffered(ConnectConfig config) {
  auto body = [config]() -> bool {
    SecretText json = jsonRequest(config);
    char* reply = vl_password_offered(json.c_str());
    json.wipe();
    Envelope e = decodeEnvelope(reply);
    if (!e.offered) throw badReply();
    return *e.offered;
  };
  co_return co_await offMain(std::move(body));
}

QString SSHConnection::authorizedKey(const QString& publicKey, const QString& comment) {
  const QByteArray key = publicKey.toUtf8();
  const QByteArray text = comment.toUtf8();
  Envelope e = decodeEnvelope(vl_authorized_key(key.constData(), text.constData()));
  if (!e.line) throw badReply();
  return std::move(*e.line);
}

QCoro::Task<ExecResult> SSHConnection::exec(QString command, std::optional<QByteArray> stdinData, int32_t timeoutMs) {
  // Held until the result is back, so an owner that lets go meanwhile closes afterwards.
  Ptr self = shared_from_this();
  if (isLocal_) {
    auto local = [command, stdinData, timeoutMs] { return runLocalCommand(command, stdinData, timeoutMs); };
    co_return co_await offMain(std::move(local));
  }
  auto body = [id = id_, command = command.toUtf8(), stdinData, timeoutMs] {
    const bool noInput = !stdinData || stdinData->isEmpty();
    char* reply = vl_exec(id, command.constData(),
                          noInput ? nullptr : reinterpret_cast<const uint8_t*>(stdinData->constData()),
                          noInput ? 0 : static_cast<int32_t>(stdinData->size()), timeoutMs);
    Envelope e = decodeEnvelope(reply);
    // Without its status the result says nothing about how the command went.
    if (!e.exitCode) throw badReply();
    return ExecResult{e.stdoutText.value_or(QString()), e.stderrText.value_or(QString()), *e.exitCode};
  };
  co_return co_await offMain(std::move(body));
}

QCoro::Task<ShellSession::Ptr> SSHConnection::openStream(QString command, ShellSession::DataHandler onData,
                                                         ShellSession::ClosedHandler onClosed) {
  Ptr self = shared_from_this();
  ShellSession::Ptr session = ShellSession::create(std::move(onData), std::move(onClosed));
  if (isLocal_) {
    session->setBackend(LocalStream::start(command, session));
    co_return session;
  }
  Opts opts;
  opts.cols = 80;
  opts.rows = 24;
  opts.command = command;
  opts.noPty = true;
  auto body = [self, session, json = std::string(jsonRequest(opts).view())] {
    return self->openShellBlocking(session, json);
  };
  co_return co_await offMain(std::move(body));
}

ShellSession::Ptr SSHConnection::openShellBlocking(ShellSession::Ptr session, const std::string& optionsJson) const {
  void* ctx = ShellSession::retainForCore(session);
  Envelope e;
  try {
    e = decodeEnvelope(vl_shell_open(id_, optionsJson.c_str(), ShellSession::shellDataCallback,
                                     ShellSession::shellClosedCallback, ctx));
  } catch (const ReplyDecodeError&) {
    // An unreadable reply may still stand for an open shell whose closed
    // callback will come with ctx; keeping the hold risks a leak, freeing it a
    // use after free.
    session->abandon();
    throw;
  } catch (...) {
    // No callback comes for a shell that failed to open.
    ShellSession::releaseCoreReference(ctx);
    throw;
  }
  if (!e.shell) {
    // The core opened a shell we cannot name: nothing can write to it or close it, but its
    // closed callback still comes (at the latest when the connection closes) and gives the
    // hold back, so it is kept.
    session->abandon();
    throw badReply();
  }
  session->setId(*e.shell);
  return session;
}

QCoro::Task<SSHConnection::Forward> SSHConnection::openForward(QString host, int64_t port) {
  Ptr self = shared_from_this();
  if (isLocal_) co_return Forward{-1, port};
  auto body = [id = id_, host = host.toUtf8(), port]() -> Forward {
    Envelope e = decodeEnvelope(vl_forward_open(id, host.constData(), static_cast<int32_t>(port)));
    if (!e.forward || !e.localPort) throw badReply();
    return Forward{*e.forward, *e.localPort};
  };
  co_return co_await offMain(std::move(body));
}

}  // namespace vl::app

/*
 * Gathers the steps that several self tests share: reading a service's greeting on a local port,
 * trying a key sign-in, judging a chat's state and opening a terminal. Work that blocks goes
 * through offMain, while the sign-in is moved to the GUI thread through onGui. The network checks
 * report ordinary failure as an empty text or false, so a test can print it as a finding.
 */
#include "selftest/Helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

#include "bridge/CoreQueue.h"
#include "bridge/SSHConnection.h"
#include "bridge/ShellSession.h"
#include "bridge/Wire.h"
#include "bridge/SignerBox.h"
#include "selftest/SelfTest.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/ChatItem.h"

namespace vl::app::SelfTest {

namespace {

// How often the banner read looks at the clock while nothing arrives.
constexpr int kBannerPollMs = 50;

// Closes the descriptor on each of the many returns below; a negative one was never opened and is
// left alone.
struct Socket {
  int fd;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

QString blockingBanner(int port, Clock& clock) {
  const Socket s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  const int fd = s.fd;
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A signal can interrupt the call before it has a result, which is not a refusal, so only other
  // errors give up.
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return {};  // refused: nothing will ever come

  const WallTime deadline = clock.now() + kBannerWait;
  // Polling in slices of 50 ms lets the loop look at the given clock again, so the wait ends soon
  // after the deadline even if nothing arrives.
  while (clock.now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kBannerPollMs);
    if (ready < 0 && errno != EINTR) return {};
    if (ready <= 0) continue;
    char buf[kBannerBytes];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // The first piece that arrives is the whole answer: it is at most kBannerBytes long, and later
    // pieces are not waited for.
    if (n > 0) return QString::fromUtf8(buf, n);
    if (n == 0) return {};  // the service hung up without a word
    if (errno != EINTR && errno != EAGAIN) return {};
  }
  return {};
}

}  // namespace

// A clock passed in has to live until the task ends, as only its pointer is kept; null stands for
// the harness clock.
QCoro::Task<QString> readBanner(int port, Clock* on) {
  Clock* c = on ? on : &clock();
  auto body = [port, c] { return blockingBanner(port, *c); };
  co_return co_await offMain(std::move(body));
}

// With an error code, remove_all reports failure there instead of throwing, so a path that is
// already gone or cannot be removed passes silently.
void removeItem(const QString& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ignored);
}

namespace {

// The sign-in itself, on the GUI thread.
QCoro::Task<bool> signInOnGui(std::shared_ptr<const SignerBox> box, QString publicKey, Host host, int port) {
  ConnectConfig config;
  config.host = host.hostname;
  // The port comes from the argument and not from the record, so a test can try the same host on
  // another one.
  config.port = port;
  config.user = host.user;
  config.network = QStringLiteral("system");
  config.auth = QStringLiteral("signer");
  config.signerPublicKey = publicKey;
  config.pinnedHostKey = host.pinnedHostKey;
  config.timeoutSec = 15;

  SSHConnection::Ptr connection;
  try {
    connection = co_await SSHConnection::connect(config, box);
  } catch (...) {
    co_return false;
  }
  bool ok = false;
  // Connecting is not enough: a command has to run and its output come back. Errors are caught
  // here so that close() below is reached either way.
  try {
    const ExecResult r = co_await connection->exec(QStringLiteral("echo vl-ok"), std::nullopt, 30000);
    ok = r.stdoutText.contains(QLatin1String("vl-ok"));
  } catch (...) {
    ok = false;
  }
  connection->close();
  co_return ok;
}

}  // namespace

QCoro::Task<bool> canSignIn(EVP_PKEY* key, Host host, int port) {
  std::shared_ptr<const SignerBox> box;
  QString publicKey;
  try {
    // The box keeps its own reference to the key, so the caller's may go after this.
    box = SignerBox::p256(key);
    publicKey = QString::fromLatin1(p256PublicPointBase64(key));
  } catch (...) {
    co_return false;
  }
  if (publicKey.isEmpty()) co_return false;
  // Everything is captured by value and copied again into signInOnGui's parameters, so its task
  // does not depend on this lambda.
  auto body = [box, publicKey, host, port] { return signInOnGui(box, publicKey, host, port); };
  co_return co_await onGui(std::move(body));
}

bool isReady(const AgentSessionModel& model) {
  const auto kind = model.status().kind();
  return kind == AgentSessionStatus::Kind::idle || kind == AgentSessionStatus::Kind::offline;
}

// Requires idle, so a reply still being written does not count yet. The start is clamped to the
// list: 5 with three items becomes 3 and finds nothing. Case is ignored, so "Pong!" matches.
bool hasPong(const AgentSessionModel& model, qsizetype start) {
  if (model.status().kind() != AgentSessionStatus::Kind::idle) return false;
  const QList<ChatItem>& items = model.items();
  for (qsizetype i = std::clamp<qsizetype>(start, 0, items.size()); i < items.size(); ++i) {
    const auto* reply = std::get_if<ChatItem::Assistant>(&items[i].kind);
    if (reply && reply->text.toLower().contains(QLatin1String("pong"))) return true;
  }
  return false;
}

// Each chunk is decoded on its own, so it should end on a whole character; Collector joins the
// bytes first for streams where that is not given.
void appendText(QString& text, const QByteArray& bytes) { text += QString::fromUtf8(bytes); }

ConnectConfig noneSignIn(const QString& host, const QString& user, int port, const QString& network) {
  ConnectConfig config;
  config.host = host;
  config.user = user;
  config.port = port;
  config.network = network;
  config.auth = QStringLiteral("none");
  config.timeoutSec = 15;
  return config;
}

QCoro::Task<void> openTerminal(SSHConnection::Ptr connection, ShellSession::Ptr shell, std::optional<QString> command) {
  ShellOpts options;
  options.term = QStringLiteral("xterm-256color");
  options.cols = 100;
  options.rows = 30;
  options.command = command;
  options.noPty = false;
  // The request is built here and copied into a string the lambda owns, so the worker thread does
  // not rely on the options. The captured pointers keep connection and shell alive meanwhile.
  auto open = [connection, shell, json = std::string(jsonRequest(options).view())] {
    return connection->openShellBlocking(shell, json);
  };
  co_await offMain(std::move(open));
}

}  // namespace vl::app::SelfTest

// The app-side mirrors of the core's JSON records, and the bridge's result records.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// In vl::app, not vl: the core, linked into the same program, has its own records of these names.
namespace vl::app {

// A server's host key as the core reports it. All four members are required when read.
struct HostKeyInfo {
  QString type;
  QString fingerprint;
  QString key;
  bool pinned = false;

  bool operator==(const HostKeyInfo&) const = default;
};

// The built-in tailnet node's status.
struct TailnetStatus {
  bool running = false;
  QString state;
  std::optional<QString> authURL;
  std::optional<QStringList> ips;

  bool operator==(const TailnetStatus&) const = default;
};

// The result of one command.
struct ExecResult {
  QString stdoutText;
  QString stderrText;
  int64_t exitCode = -1;
};

// The jump server's settings: no password and no time limit of its own, always pinned.
struct JumpConfig {
  QString host;
  int64_t port = 22;
  QString user;
  QString network = QStringLiteral("system");
  QString auth = QStringLiteral("none");
  std::optional<QString> privateKeyPEM;
  std::optional<QString> passphrase;
  std::optional<QString> signerPublicKey;
  QString pinnedHostKey;
};

// The settings of one connection to a target server.
struct ConnectConfig {
  std::optional<JumpConfig> jump;
  QString host;
  int64_t port = 22;
  QString user;
  QString network = QStringLiteral("system");  // "system" or "tailnet"
  QString auth = QStringLiteral("none");       // "none", "password", "key" or "signer"
  std::optional<QString> password;
  std::optional<QString> privateKeyPEM;
  std::optional<QString> passphrase;
  std::optional<QString> signerPublicKey;
  std::optional<QString> pinnedHostKey;
  int64_t timeoutSec = 15;
};

// The options of one shell or command stream (SSHConnection::Opts).
struct ShellOpts {
  QString term = QStringLiteral("xterm-256color");
  int64_t cols = 80;
  int64_t rows = 24;
  std::optional<QString> command;
  bool noPty = false;
};

namespace Tailnet {
// The settings the app gives the built-in tailnet node.
struct Config {
  QString stateDir;
  QString hostname = QStringLiteral("velmora");
};
}  // namespace Tailnet

}  // namespace vl::app

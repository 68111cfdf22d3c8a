// Small helpers that several self tests share, kept with the frame.
#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "bridge/Records.h"
#include "store/Clock.h"
#include "store/Host.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace vl::app {
class AgentSessionModel;
class SSHConnection;
class ShellSession;
}

namespace vl::app::SelfTest {

// How long readBanner waits for a first byte.
inline constexpr std::chrono::seconds kBannerWait{5};
inline constexpr qsizetype kBannerBytes = 64;

// What a TCP service on 127.0.0.1:port sends first: at most 64 bytes, UTF-8 with invalid
// sequences replaced. Empty when nothing arrives within kBannerWait (on `clock`, the
// harness's by default), and at once when the port refuses or the service hangs up. The
// blocking read runs on a worker thread; the caller resumes on its own thread.
QCoro::Task<QString> readBanner(int port, Clock* clock = nullptr);

// Removes the file or folder (with everything in it; links are removed, not followed).
// Errors are dropped: the caller goes on.
void removeItem(const QString& path);

// Removes a test's folder when the test ends, on every road.
struct FolderGuard {
  QString path;
  ~FolderGuard() { removeItem(path); }
};

// The time limit of each command a self test runs over SSH.
inline constexpr int32_t kExecLimitMs = 30000;

// Whether `key` (a P-256 private key) signs in to the server of `host` on `port` as its
// user, with the host's pinned key, within 15 s, and "echo vl-ok" answers "vl-ok" within
// 30000 ms. Runs on the GUI thread whichever thread awaits it; the connection is closed
// after. Every failure is false.
QCoro::Task<bool> canSignIn(EVP_PKEY* key, Host host, int port);

// On the GUI thread, with the model's other readers.
// The model waits for the user or has no agent: idle or offline.
bool isReady(const AgentSessionModel& model);
// Only while idle: an assistant item at or after `start` (clamped to the items) whose text,
// lower-cased, contains "pong".
bool hasPong(const AgentSessionModel& model, qsizetype start);

// Host, user and port with the "none" sign-in on `network`, within 15 s; nothing pinned yet.
ConnectConfig noneSignIn(const QString& host, const QString& user, int port,
                         const QString& network = QStringLiteral("system"));

// Opens `shell` on `connection` as a 100×30 xterm-256color pseudo-terminal running `command`
// (the login shell without one). The blocking open runs on the core's queue; the caller
// resumes on its own thread.
QCoro::Task<void> openTerminal(std::shared_ptr<SSHConnection> connection, std::shared_ptr<ShellSession> shell,
                               std::optional<QString> command = std::nullopt);

// A shell's data handler for a test that collects text: the bytes as UTF-8 with invalid
// sequences replaced, appended to `text`.
void appendText(QString& text, const QByteArray& bytes);

}  // namespace vl::app::SelfTest

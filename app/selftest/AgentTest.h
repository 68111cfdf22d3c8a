// "--selftest-agent": one real server end to end. A link connects (the key probed and
// pinned, the "none" sign-in of a tailscale server), installs or checks the host agent and
// refreshes; a coding-agent chat in the given project folder asks to write a file, is
// allowed, writes it and answers "pong"; a long answer is interrupted; a file goes up, comes
// back and is listed through the host agent; the agent is stopped. One line per finding.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>

#include "bridge/Records.h"
#include "link/FileRecords.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/SessionTarget.h"
#include "store/Clock.h"

namespace vl::app::SelfTest {

using namespace std::chrono_literals;

// The chat's agent id on the server (the target's name) and its title.
inline constexpr const char* kAgentName = "vl-selftest";
inline constexpr const char* kAgentTitle = "selftest";
inline constexpr const char* kUploadName = "vl-upload-selftest.bin";
inline constexpr qsizetype kUploadBytes = 300000;
// A stop that leaves fewer words than this cut the 900-word essay short.
inline constexpr qsizetype kWordLimit = 700;
inline constexpr const char* kEssayMessage = "Write a 900 word essay about rivers. Do not use any tools.";

inline constexpr Clock::Duration kAgentLook = 100ms;
inline constexpr Clock::Duration kReadyWait = 20s;
inline constexpr Clock::Duration kApprovalWait = 60s;
inline constexpr Clock::Duration kReplyWait = 60s;
inline constexpr Clock::Duration kWorkingWait = 15s;
inline constexpr Clock::Duration kStreamWait = 2500ms;
inline constexpr Clock::Duration kStopWait = 15s;
inline constexpr int32_t kAgentExecLimitMs = 30000;
inline constexpr int32_t kAgentStopLimitMs = 45000;

// What the agent test drives on the server; the app's is a HostLink with an
// AgentSessionModel, and tests hand in a scripted one. Every member runs on the GUI thread.
class AgentServer {
 public:
  virtual ~AgentServer() = default;
  // Probes the host key, makes the never-saved record with that key pinned, an inert store
  // and a link; then checks or installs the host agent and refreshes the link.
  virtual QCoro::Task<void> open(QString host, QString user) = 0;
  // The id of that record.
  virtual QUuid hostID() const = 0;
  // From the refreshed link: whether its server info lists the "claude" tool, and its projects.
  virtual bool claudeFound() const = 0;
  virtual qsizetype repoCount() const = 0;
  // Makes the chat's session model for `target` and connects it; it lives as long as this.
  virtual AgentSessionModel& openChat(const SessionTarget& target) = 0;
  virtual void send(const QString& text) = 0;
  virtual void decide(const QString& requestID, bool allow) = 0;
  virtual void interrupt() = 0;
  // One command on the link's connection (taken at the first call and kept), no stdin.
  virtual QCoro::Task<ExecResult> exec(QString command) = 0;
  virtual QCoro::Task<void> upload(QByteArray data, QString path) = 0;
  virtual QCoro::Task<QByteArray> download(QString path) = 0;
  // "fs list" of the folder through the link's host agent.
  virtual QCoro::Task<QList<RemoteEntry>> list(QString folder) = 0;
  // "agent stop -id vl-selftest" on the connection of exec(); only a failure counts.
  virtual QCoro::Task<void> stopAgent() = 0;
};

// "vl-selftest-" + whole seconds since 1970 (the fraction cut off) + ".txt".
QString agentFileName(WallTime now);
// The first message: write that file with "hi" in it, then answer "pong".
QString writeMessage(const QString& fileName);
// The pieces of `text` split at the space character only, empty pieces left out.
qsizetype wordCount(const QString& text);
// The status's case name; a failure as failed("its text").
QString statusDescription(const AgentSessionStatus& status);
// `count` bytes from the system's secure random source; throws when it has none.
QByteArray secureRandomBytes(qsizetype count);

// The test's steps over `server`, on the GUI thread, waiting on the harness clock.
QCoro::Task<bool> runAgent(QStringList arguments, AgentServer& server);

// The mode: host, user and project folder; over a real link and session.
QCoro::Task<bool> agent(QStringList arguments);

}  // namespace vl::app::SelfTest

// The self test of This Computer: "--selftest-local" ["agent"]. A record that stands for
// this computer, its link and the local connection behind it (commands through the local
// shell, a local pseudo-terminal, a local command stream), the host agent installed in
// $HOME/.local/bin and run here, its health report, a file sent up and down, and with
// "agent" a chat with the coding agent of this computer. Multi-check: the check lines come
// last, and the test passes only when every check passed. Nothing is saved.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace vl::app {
class AgentSessionModel;
class AgentSessionStatus;
struct ChatItem;
}  // namespace vl::app

namespace vl::app::SelfTest {

// The commands and texts of the test, byte for byte.
inline constexpr const char* kLocalExecCommand =
    "uname -s; whoami; command -v git; printf %s \"$PATH\" | tr : '\\n' | head -3";
inline constexpr const char* kLocalStdinCommand = "cat | wc -c";
inline constexpr qsizetype kLocalStdinBytes = 200000;
inline constexpr const char* kLocalTimeoutCommand = "sleep 5";
inline constexpr const char* kLocalTerminalScript = "stty size; echo VL_$((40+2))_OK; exit\r";
inline constexpr const char* kLocalStreamCommand = "head -c 5; echo; echo STREAM_DONE";
inline constexpr const char* kLocalStreamInput = "hello";
inline constexpr qsizetype kLocalUploadBytes = 300000;
// The work folder's name inside the temporary folder, and the chat's agent id.
inline constexpr const char* kLocalName = "vl-local-selftest";
inline constexpr const char* kLocalPrompt = "Reply with just the word pong. Do not use any tools.";
inline constexpr const char* kLocalStopCommand = "agent stop -id vl-local-selftest";
// The health check that the host agent reports for the machine it runs on.
inline constexpr const char* kLocalHealthCheck = "srv_disk";
// How much of each chat item the chat line shows.
inline constexpr qsizetype kLocalItemChars = 60;

// The upload: byte i is i modulo 251.
QByteArray localUploadData();

// The chat line's parts: an item as its kind and text, cut to kLocalItemChars characters;
// a status as its case name, a failure with its text: failed("...").
QString describeItem(const ChatItem& item);
QString describeStatus(const AgentSessionStatus& status);
// Whether any assistant item, from the first on, holds "pong" in any letter case; the
// status is not looked at.
bool repliedPong(const AgentSessionModel& model);

QCoro::Task<bool> local(QStringList arguments);

}  // namespace vl::app::SelfTest

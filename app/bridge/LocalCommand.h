// Runs a command on This Computer through "/bin/sh -c" and waits for it; used by
// SSHConnection::exec of the local connection, inside offMain.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

#include "bridge/ChildProcess.h"
#include "bridge/Records.h"

namespace vl::app {

// "/bin/sh -c command" in the home folder with the environment for non-terminal children.
ChildSpec localShellProcess(const QString& command);

// Blocks until the command ended. Absent stdin means the child reads the null device;
// present (also empty) means it reads exactly those bytes, then end of file. A launch
// failure throws LaunchError; a run still going at `timeoutMs` (0 or less: 30 s) is
// stopped and throws VLError "timeout" "The command took too long.".
ExecResult runLocalCommand(const QString& command, const std::optional<QByteArray>& stdinData, int32_t timeoutMs);

}  // namespace vl::app

// Runs a command on This Computer through "/bin/sh -c" and waits for it; used by
// SSHConnection::exec of the local connection, inside offMain.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

#include "bridge/Records.h"

namespace vl::app {

// Blocks until the command ended. Absent stdin means the child reads the null device;
// present (also empty) means it reads exactly those bytes, then end of file.
ExecResult runLocalCommand(const QString& command, const std::optional<QByteArray>& stdinData, int32_t timeoutMs);

}  // namespace vl::app

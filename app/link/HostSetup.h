// The server page's setup actions on a link (declared on HostLink): their fixed texts
// and time limits.
#pragma once

#include <QString>

#include <cstdint>

#include "bridge/Records.h"

namespace vl::app {

inline constexpr const char* kInstallingPrefix = "Installing ";
inline constexpr const char* kInstallDidNotFinish = "Install did not finish: ";
// How much of a failed install's output the page shows, in user-perceived characters.
inline constexpr int kInstallOutputTail = 300;

inline constexpr int32_t kProviderInstallTimeoutMs = 600000;
inline constexpr int32_t kStoreSecretTimeoutMs = 45000;
inline constexpr int32_t kEndTerminalTimeoutMs = 45000;
// The host agent's own text for a pair it will not store; the link gives it for a name or a
// value with a line break, which the host agent would read as a second pair.
inline constexpr const char* kInvalidSecretText = "invalid name or value";

// The problem text of an install that ended with a status other than 0: the end of its
// error output, or of its normal output when it wrote no errors.
QString installFailureText(const ExecResult& result);

}  // namespace vl::app

// The user-visible name of the computer the app runs on, from one source that tests replace.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace vl::app {

// Answers the name, or nothing when the system gives none.
using ComputerNameSource = std::function<std::optional<QString>()>;

// The name from the current source.
std::optional<QString> computerName();

// Replaces the source (tests); an empty function puts the system's source back.
void setComputerNameSource(ComputerNameSource source);

// The system's source: PRETTY_HOSTNAME of /etc/machine-info (where the host-name service
// keeps the pretty name), else the host name; nothing when both are empty.
std::optional<QString> systemComputerName();

// The pretty name in the text of a machine-info file; nothing when it sets none.
std::optional<QString> prettyHostnameOf(const QByteArray& machineInfo);

}  // namespace vl::app

// The install check of vlhost on a server: the lines it runs and the reading of their
// output. HostLink::installHelper and HostLink::ensureHelper put them together.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace vl::app {

// The version every link needs on its server.
inline constexpr const char* kHelperVersion = "0.6.1";
inline constexpr int32_t kHelperProbeTimeoutMs = 30000;
inline constexpr int32_t kHelperInstallTimeoutMs = 120000;

// Prints the installed version (nothing when the program is missing or broken), an empty
// line and the system line.
QString helperProbeLine();
// Unpacks stdin into a temporary file, checks its digest against `digest` and only then
// moves it into place; prints INSTALLED or MISMATCH, or neither when an earlier step fails.
QString helperInstallLine(const QString& digest);

// What the probe's output asks for.
struct HelperInstallPlan {
  bool current = false;  // the required version is there: nothing to do
  QString line;          // else: the install line,
  QByteArray gz;         // and the compressed program for its stdin
};

// Reads the probe's stdout and, when an install is needed, the matching build from
// `folder`. Throws HelperError::unsupportedHost or HelperError::missingResource.
HelperInstallPlan planHelperInstall(const QString& probeOutput, const QString& folder);

}  // namespace vl::app

// The install check of vlhost on a server: the lines it runs, the reading of their output,
// and HelperInstall, the part of a link that runs the check once per connection.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>

#include "bridge/SSHConnection.h"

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

class HostLink;

// A link's install check: whether its server's vlhost passed, the one check that may be
// running, and where the builds to install come from. Owned by the link (helperInstall()).
class HelperInstall {
 public:
  explicit HelperInstall(HostLink& link) : link_(link) {}
  HelperInstall(const HelperInstall&) = delete;
  HelperInstall& operator=(const HelperInstall&) = delete;

  // The server's vlhost passed the check since the last forget().
  bool ready() const { return ready_; }
  // Takes the check as passed, or as still to run, without running anything; for callers
  // that know the server already (tests, a link set up by hand).
  void setReady(bool ready) { ready_ = ready; }

  // The folder of the vlhost builds to install from; empty: the app's own.
  const QString& folder() const { return folder_; }
  void setFolder(QString folder) { folder_ = std::move(folder); }

  // Makes sure the server has the required vlhost, once until forget(); callers that ask
  // while a check runs share it and its result. A failure other than getting the
  // connection goes to the link's helperProblem. A check that starts here runs on `on`
  // when given, else on the link's connection().
  QCoro::Task<void> ensure(SSHConnection::Ptr on = nullptr);
  // The link was reset: the next call checks again, and a check still running no longer counts.
  void forget();

  // The version probe and, when needed, the install, on one connection; reads nothing of
  // a link. `folder` holds the builds; empty: the app's own.
  static QCoro::Task<void> install(SSHConnection::Ptr connection, QString folder = QString());

 private:
  struct Check;
  static QCoro::Task<void> run(QPointer<HostLink> link, std::shared_ptr<Check> check, SSHConnection::Ptr on);

  HostLink& link_;
  bool ready_ = false;
  QString folder_;
  std::shared_ptr<Check> check_;
};

}  // namespace vl::app

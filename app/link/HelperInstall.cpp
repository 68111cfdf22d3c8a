#include "link/HelperInstall.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

#include <coroutine>
#include <vector>

#include "bridge/CoreQueue.h"
#include "bridge/VLError.h"
#include "link/HelperError.h"
#include "link/HelperResources.h"
#include "link/HelperRunner.h"
#include "link/HostLink.h"
#include "link/SharedWait.h"

namespace vl::app {

namespace {
constexpr const char* kProgram = "\"$HOME/.local/bin/vlhost\"";
constexpr const char* kFolder = "\"$HOME/.local/bin\"";
constexpr const char* kTemporary = "\"$HOME/.local/bin/.vlhost.new\"";
}  // namespace

QString helperProbeLine() {
  return QString::fromLatin1(kProgram) + QStringLiteral(" version 2>/dev/null; echo; uname -sm");
}

QString helperInstallLine(const QString& digest) {
  const QString program = QString::fromLatin1(kProgram);
  const QString temporary = QString::fromLatin1(kTemporary);
  return QStringLiteral("umask 077; mkdir -p ") + QString::fromLatin1(kFolder) + QStringLiteral(" && gunzip -c > ") +
         temporary + QStringLiteral(" && sum=$( (sha256sum ") + temporary +
         QStringLiteral(" 2>/dev/null || shasum -a 256 ") + temporary + QStringLiteral(") | cut -d' ' -f1) && ") +
         QStringLiteral("if [ \"$sum\" = ") + digest + QStringLiteral(" ]; then chmod 700 ") + temporary +
         QStringLiteral(" && mv -f ") + temporary + QStringLiteral(" ") + program +
         QStringLiteral(" && echo INSTALLED; ") + QStringLiteral("else rm -f ") + temporary +
         QStringLiteral("; echo MISMATCH; fi");
}

HelperInstallPlan planHelperInstall(const QString& probeOutput, const QString& folder) {
  // Empty pieces are kept: a missing program leaves the first one empty.
  const QStringList pieces = probeOutput.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
  if (!pieces.isEmpty() && pieces.first() == QLatin1String(kHelperVersion)) return HelperInstallPlan{true, {}, {}};
  QString system;
  for (qsizetype i = pieces.size() - 1; i >= 0; --i) {
    if (!pieces.at(i).isEmpty()) {
      system = pieces.at(i);
      break;
    }
  }
  const std::optional<QString> build = helperBuildFor(system);
  if (!build) throw HelperError::unsupportedHost(system.isEmpty() ? QStringLiteral("unknown") : system);
  HelperPackage package = loadHelperPackage(folder, *build);
  return HelperInstallPlan{false, helperInstallLine(package.digest), std::move(package.gz)};
}

QCoro::Task<void> HelperInstall::install(SSHConnection::Ptr connection, QString folder) {
  // Resolved here: the lookup asks the application object for its executable's place.
  const QString where = helperResourceFolder(folder);
  const ExecResult probe = co_await connection->exec(helperProbeLine(), std::nullopt, kHelperProbeTimeoutMs);
  auto plan = [output = probe.stdoutText, where]() { return planHelperInstall(output, where); };
  HelperInstallPlan p = co_await offMain(std::move(plan));
  if (p.current) co_return;
  std::optional<QByteArray> upload(std::move(p.gz));
  p.gz = QByteArray();
  const ExecResult done = co_await connection->exec(p.line, std::move(upload), kHelperInstallTimeoutMs);
  // No exit status is read: only the markers count, INSTALLED first.
  if (done.stdoutText.contains(QLatin1String("INSTALLED"))) co_return;
  if (done.stdoutText.contains(QLatin1String("MISMATCH"))) throw HelperError::checksum();
  throw HelperError::failed(done.stderrText);
}

// One install check, shared by every caller that asks while it runs, so that two installs
// never write the same temporary file.
struct HelperInstall::Check : SharedWait {};

QCoro::Task<void> HelperInstall::ensure(SSHConnection::Ptr on) {
  if (ready_) co_return;
  std::shared_ptr<Check> check = check_;
  if (!check) {
    check = std::make_shared<Check>();
    check_ = check;
    // Runs apart from this caller, so a caller that goes away does not end it for the others.
    run(QPointer<HostLink>(&link_), check, std::move(on));
  }
  co_await Check::Wait{*check};
  if (check->error) std::rethrow_exception(check->error);
}

void HelperInstall::forget() {
  ready_ = false;
  // A check still running belongs to the link as it was: its result no longer counts.
  check_.reset();
}

QCoro::Task<void> HelperInstall::run(QPointer<HostLink> link, std::shared_ptr<Check> check, SSHConnection::Ptr on) {
  SSHConnection::Ptr conn = std::move(on);
  bool connected = conn != nullptr;
  try {
    if (!connected) conn = co_await link->connection();
    connected = true;
  } catch (...) {
    // Not the host agent's problem: helperProblem stays as it was.
    check->error = std::current_exception();
  }
  if (connected && link) {
    try {
      co_await install(conn, link->helperInstall().folder_);
    } catch (...) {
      check->error = std::current_exception();
    }
    // Only the link's current check may mark it: a forget() meanwhile dropped this one.
    if (link && link->helperInstall().check_ == check) {
      if (check->error) {
        link->setHelperProblem(failureText(check->error));
      } else {
        link->helperInstall().ready_ = true;
        link->setHelperProblem(std::nullopt);
      }
    }
  } else if (connected) {
    check->error = std::make_exception_ptr(helper_detail::linkGone());
  }
  if (link && link->helperInstall().check_ == check) link->helperInstall().check_.reset();
  check->finish();
}

}  // namespace vl::app

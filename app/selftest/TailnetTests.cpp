#include "selftest/TailnetTests.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "bridge/SSHConnection.h"
#include "bridge/Tailnet.h"
#include "selftest/Helpers.h"
#include "selftest/SelfTest.h"
#include "vl_core.h"

namespace vl::app::SelfTest {

namespace {


bool ready(const TailnetStatus& status) { return status.running || !status.authURL.value_or(QString()).isEmpty(); }

QCoro::Task<TailnetStatus> startNode(const char* hostname) {
  Tailnet::Config node;
  node.stateDir = Tailnet::stateDirectory();
  node.hostname = QString::fromLatin1(hostname);
  co_await Tailnet::start(node);
  co_return co_await Tailnet::status();
}

[[noreturn]] void failWrite(const QString& path, int error) {
  throw std::runtime_error("The sign-in link cannot be written to " + path.toStdString() + ": " + std::strerror(error));
}

}  // namespace

bool signInLinkReady(const TailnetStatus& status) {
  return status.authURL.value_or(QString()).startsWith(QLatin1String("https://"));
}

void writePrivateFile(const QString& path, const QString& text) {
  const QByteArray target = QFile::encodeName(path);
  QByteArray pattern = target + ".XXXXXX";
  // mkstemp makes the file with mode 0600 whatever the umask.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) failWrite(path, errno);
  const QByteArray bytes = text.toUtf8();
  const char* data = bytes.constData();
  size_t left = size_t(bytes.size());
  int error = 0;
  while (left > 0 && error == 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n > 0) {
      data += n;
      left -= size_t(n);
    } else if (n < 0 && errno != EINTR) {
      error = errno;
    }
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(pattern.constData(), target.constData()) != 0) error = errno;
  if (error != 0) {
    ::unlink(pattern.constData());
    failWrite(path, error);
  }
}

QCoro::Task<bool> tailnet(QStringList) {
  Clock& watch = clock();
  const WallTime start = watch.now();
  TailnetStatus status = co_await startNode(kTailnetTestNode);
  for (int reads = 1; !ready(status); ++reads) {
    co_await watch.sleep(kTailnetPause);
    if (reads == kTailnetReads) break;  // goes on with the last status
    status = co_await Tailnet::status();
  }
  const bool link = signInLinkReady(status);
  const double seconds = std::chrono::duration<double>(watch.now() - start).count();
  writeLine(QStringLiteral("state=") + status.state + QStringLiteral(" signInLinkReady=") + flag(link) +
            QStringLiteral(" after ") + number(seconds, 1) + QStringLiteral("s"));
  vl_tailnet_stop();
  co_return status.running || (status.state == QLatin1String("NeedsLogin") && link);
}

QCoro::Task<bool> tailnetLogin(QStringList arguments) {
  if (arguments.size() < 3) co_return false;
  const QString linkFile = arguments.at(0);
  TailnetStatus status = co_await startNode(kTailnetLoginNode);
  bool handedOut = false;
  for (int reads = 1; !status.running && reads < kTailnetLoginReads; ++reads) {
    if (!handedOut && signInLinkReady(status)) {
      writePrivateFile(linkFile, *status.authURL);
      handedOut = true;
      writeLine(QStringLiteral("sign-in link ready"));
    }
    co_await clock().sleep(kTailnetLoginPause);
    status = co_await Tailnet::status();
  }
  // Only a file: an argument that names a folder loses nothing.
  ::unlink(QFile::encodeName(linkFile).constData());
  if (!status.running) {
    writeLine(QStringLiteral("not approved in time"));
    co_return false;
  }
  writeLine(QStringLiteral("tailnet connected"));

  ConnectConfig config = noneSignIn(arguments.at(1), arguments.at(2), 22, QStringLiteral("tailnet"));
  const HostKeyInfo presented = co_await SSHConnection::hostKey(config);
  config.pinnedHostKey = presented.key;
  const SSHConnection::Ptr connection = co_await SSHConnection::connect(config);
  const ExecResult result = co_await connection->exec(QString::fromLatin1(kTailnetCommand), std::nullopt, kExecLimitMs);
  const bool through = result.stdoutText.contains(QLatin1String("via-42"));
  writeLine(QStringLiteral("command through built-in tailnet: ") + flag(through));
  connection->close();
  vl_tailnet_stop();
  co_return through;
}

}  // namespace vl::app::SelfTest

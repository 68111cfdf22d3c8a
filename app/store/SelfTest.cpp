#include "store/SelfTest.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>

#include <unistd.h>

#include <cstdlib>

namespace vl::app::SelfTest {

namespace {

// Before the application object exists, the kernel's copy of the command line.
QStringList processArguments() {
  if (QCoreApplication::instance()) return QCoreApplication::arguments();
  QFile f(QStringLiteral("/proc/self/cmdline"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList args;
  for (const QByteArray& a : f.readAll().split('\0'))
    if (!a.isEmpty()) args << QString::fromLocal8Bit(a);
  return args;
}

}  // namespace

bool isRunning(const QStringList& arguments) { return requested(arguments).has_value(); }

bool isRunning() { return isRunning(processArguments()); }

std::optional<Request> requested(const QStringList& arguments) {
  for (qsizetype i = 0; i < arguments.size(); ++i)
    if (arguments[i].startsWith(QLatin1String(kFlagPrefix))) return Request{arguments[i], arguments.mid(i + 1)};
  return std::nullopt;
}

const QList<Mode>& modes() {
  static const QList<Mode> table;
  return table;
}

void writeLine(const QString& text) {
  const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
    if (n <= 0) return;
    done += n;
  }
}

int verdict(const Request& request) {
  for (const Mode& m : modes()) {
    if (request.mode != QLatin1String(m.flag)) continue;
    const bool passed = m.run(request.arguments);
    writeLine(passed ? QStringLiteral("SELFTEST PASS") : QStringLiteral("SELFTEST FAIL"));
    return passed ? 0 : 1;
  }
  writeLine(QStringLiteral("unknown mode ") + request.mode);
  writeLine(QStringLiteral("SELFTEST FAIL"));
  return 1;
}

void startIfRequested() {
  std::optional<Request> request = requested(processArguments());
  if (!request) return;
  // The process ends at once: nothing of the app (its window, other tasks) is waited for.
  QThreadPool::globalInstance()->start([r = std::move(*request)] { std::_Exit(verdict(r)); });
}

}  // namespace vl::app::SelfTest

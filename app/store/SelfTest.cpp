#include "store/SelfTest.h"

#include <QCoreApplication>
#include <QFile>

namespace vl::app::SelfTest {

QStringList processArguments() {
  // The kernel's copy: QGuiApplication takes its own options (such as "-platform") out of
  // the list it keeps, and those may be a test's arguments.
  QFile f(QStringLiteral("/proc/self/cmdline"));
  if (!f.open(QIODevice::ReadOnly))
    return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
  QByteArray all = f.readAll();
  if (all.endsWith('\0')) all.chop(1);
  QStringList args;
  // Empty arguments stay: tests read their arguments by position.
  for (const QByteArray& a : all.split('\0')) args << QString::fromLocal8Bit(a);
  return args;
}

bool isRunning(const QStringList& arguments) { return requested(arguments).has_value(); }

bool isRunning() { return isRunning(processArguments()); }

std::optional<Request> requested(const QStringList& arguments) {
  for (qsizetype i = 0; i < arguments.size(); ++i)
    if (arguments[i].startsWith(QLatin1String(kFlagPrefix))) return Request{arguments[i], arguments.mid(i + 1)};
  return std::nullopt;
}

}  // namespace vl::app::SelfTest

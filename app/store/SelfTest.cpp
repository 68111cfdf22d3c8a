#include "store/SelfTest.h"

#include <QCoreApplication>
#include <QFile>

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

bool isRunning(const QStringList& arguments) {
  for (const QString& a : arguments)
    if (a.startsWith(QLatin1String(kFlagPrefix))) return true;
  return false;
}

bool isRunning() { return isRunning(processArguments()); }

}  // namespace vl::app::SelfTest

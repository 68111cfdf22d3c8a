/*
 * Answers the computer's name from a replaceable source held under a mutex. While that source is
 * empty, the pretty name from the machine-info file is tried first and the plain host name second.
 */
#include "store/ComputerName.h"

#include <QFile>
#include <QMutex>
#include <QSysInfo>

namespace vl::app {

namespace {

QMutex& sourceLock() {
  static QMutex m;
  return m;
}

ComputerNameSource& currentSource() {
  static ComputerNameSource s;
  return s;
}

// One value of an environment-style file: unquoted, '...' literal, or "..." with
// backslash escapes.
QString unquote(const QString& v) {
  if (v.size() >= 2 && v.startsWith(u'\'') && v.endsWith(u'\'')) return v.mid(1, v.size() - 2);
  if (v.size() >= 2 && v.startsWith(u'"') && v.endsWith(u'"')) {
    QString out;
    for (qsizetype i = 1; i + 1 < v.size(); ++i) {
      // An escape needs a character between it and the closing quote, so "a\"b" gives a"b, while a
      // backslash right before the closing quote is kept as it is.
      if (v[i] == u'\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return v;
}

}  // namespace

std::optional<QString> prettyHostnameOf(const QByteArray& machineInfo) {
  std::optional<QString> found;
  for (const QByteArray& raw : machineInfo.split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (!line.startsWith(QStringLiteral("PRETTY_HOSTNAME="))) continue;
    // 16 is the length of "PRETTY_HOSTNAME=". A later empty setting also wins over an earlier
    // name, and the answer is then nothing.
    found = unquote(line.mid(16));  // the last setting wins
  }
  if (found && found->isEmpty()) return std::nullopt;
  return found;
}

std::optional<QString> systemComputerName() {
  QFile f(QStringLiteral("/etc/machine-info"));
  if (f.open(QIODevice::ReadOnly)) {
    if (auto pretty = prettyHostnameOf(f.read(64 * 1024))) return pretty;
  }
  const QString host = QSysInfo::machineHostName();
  if (host.isEmpty()) return std::nullopt;
  return host;
}

std::optional<QString> computerName() {
  ComputerNameSource s;
  {
    QMutexLocker lock(&sourceLock());
    // Copied out so that the source runs without the lock and may itself call
    // setComputerNameSource().
    s = currentSource();
  }
  return s ? s() : systemComputerName();
}

void setComputerNameSource(ComputerNameSource source) {
  QMutexLocker lock(&sourceLock());
  currentSource() = std::move(source);
}

}  // namespace vl::app

// The "--session" half of the keyring probes: inside a private D-Bus session, makes and
// unlocks the login keyring of the throw-away HOME, so nothing prompts (the daemon ends
// with the D-Bus session it belongs to), then runs the probe itself twice, in two separate
// processes, and prints their lines.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace keyringprobe {

// Runs a program to its end; false (with its stderr passed on) when it failed.
inline bool runToEnd(const QString& program, const QStringList& args, QByteArray* out, const QByteArray& input = {}) {
  QProcess p;
  p.start(program, args);
  p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    std::fprintf(stderr, "%s did not finish\n", qPrintable(program));
    return false;
  }
  if (out) *out = p.readAllStandardOutput();
  const QByteArray err = p.readAllStandardError();
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::fprintf(stderr, "%s failed (%d): %s\n", qPrintable(program), p.exitCode(), err.constData());
    return false;
  }
  return true;
}

// 0, or 3 when the keyring could not be unlocked, 4 when a probe failed.
inline int probeTwiceInFreshKeyring() {
  if (!runToEnd(QStringLiteral("gnome-keyring-daemon"),
                {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")}, nullptr,
                QByteArrayLiteral("throwaway-test-keyring"))) {
    return 3;
  }
  const QString self = QCoreApplication::applicationFilePath();
  for (int i = 0; i < 2; ++i) {
    QByteArray line;
    if (!runToEnd(self, {}, &line)) return 4;
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  }
  return 0;
}

}  // namespace keyringprobe

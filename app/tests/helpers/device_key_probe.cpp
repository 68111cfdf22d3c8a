// Loads the device key through the desktop keyring and prints its public key, for the test
// that checks a second process gets the same key.
//
//   device_key_probe            one load, the public key on stdout
//   device_key_probe --session  inside a private D-Bus session: unlocks a fresh keyring, then
//                               runs two separate probes and prints their lines
#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

#include "store/DeviceKey.h"

using namespace vl::app;

namespace {

int probeOnce() {
  try {
    const LoadedDeviceKey key = loadDeviceKey(false);
    std::printf("%s\n", key.publicKey.toLatin1().constData());
    return 0;
  } catch (const DeviceKeyError& e) {
    std::fprintf(stderr, "%s\n", e.description().toUtf8().constData());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return 2;
}

// Runs a program to its end; false (with its stderr passed on) when it failed.
bool runToEnd(const QString& program, const QStringList& args, QByteArray* out, const QByteArray& input = {}) {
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

int session() {
  // Makes and unlocks the login keyring of the throw-away HOME, so nothing prompts; the
  // daemon ends with the D-Bus session it belongs to.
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1 && QByteArray(argv[1]) == "--session") return session();
  return probeOnce();
}

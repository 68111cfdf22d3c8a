// The device key through a real Secret Service: a private D-Bus session with its own
// gnome-keyring-daemon under a temporary HOME, so no user's keyring is touched.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QStandardPaths>

#include <string>

#include "process.h"

TEST(KeyringDeviceKey, SecondProcessGetsTheSameKey) {
  for (const char* tool : {"gnome-keyring-daemon", "dbus-run-session"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  const vltest::RunResult r = vltest::runInPrivateSession({VL_DEVICE_KEY_PROBE, "--session"});
  ASSERT_EQ(r.status, 0) << r.err;

  const QList<QByteArray> lines = QByteArray::fromStdString(r.out).trimmed().split('\n');
  ASSERT_EQ(lines.size(), 2) << r.out;
  const QByteArray point = QByteArray::fromBase64(lines[0]);
  EXPECT_EQ(point.size(), 65) << r.out;
  EXPECT_EQ(point.left(1), QByteArray("\x04", 1)) << r.out;
  EXPECT_EQ(lines[0], lines[1]);
}

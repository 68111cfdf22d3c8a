// The app program under the offscreen platform over empty XDG folders: its start-up steps
// in order, then the window's store and lock; and a self-test mode that names no test,
// which prints its two lines and ends the process while leaving the user's data alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "AppProgram.h"
#include "temp_dir.h"
#include "wait.h"

namespace {

QProcessEnvironment appEnvironment(const vltest::TempDir& dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
  env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velmora.startup.debug=true"));
  env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category}: %{message}"));
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    env.insert(QString::fromLatin1(name), QString::fromStdString(dir.file(name)));
  return env;
}

// The start-up lines of the program's stderr so far.
QStringList steps(const QByteArray& err) {
  QStringList out;
  for (const QString& line : QString::fromLocal8Bit(err).split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("velmora.startup: "))) out << line.mid(17);
  return out;
}

TEST(StartUp, TheStepsInOrderThenTheWindowsStoreAndLock) {
  vltest::TempDir dir("startup");
  QProcess app;
  app.setProcessEnvironment(appEnvironment(dir));
  app.start(QStringLiteral(VL_VELMORA), {});
  ASSERT_TRUE(app.waitForStarted(60000));
  QByteArray err;
  const bool built = vltest::waitUntil(
      [&] {
        app.waitForReadyRead(50);
        err += app.readAllStandardError();
        return steps(err).contains(QStringLiteral("lock"));
      },
      std::chrono::seconds(120));
  app.kill();
  app.waitForFinished(60000);
  ASSERT_TRUE(built) << err.toStdString();
  const QStringList order{"sandbox import", "updater", "memory watch", "self test", "window", "store", "lock"};
  EXPECT_EQ(steps(err), order)
      << err.toStdString();
}

TEST(StartUp, AModeThatNamesNoTestFailsWithTwoLines) {
  const QStringList cases[] = {
      {"--selftest-nope", "a", "--selftest-key"},
      {"--other", "--selftest-nope"},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    vltest::TempDir dir("selftest");
    QProcess app;
    ASSERT_TRUE(windowtest::runToEnd(app, appEnvironment(dir), args)) << "did not start, or still running";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(app.readAllStandardOutput()),
              QStringLiteral("unknown mode --selftest-nope\nSELFTEST FAIL\n"));
    // The store stays inert: no vault appears.
    const QDir data(QString::fromStdString(dir.file("XDG_DATA_HOME")) + QStringLiteral("/Velmora"));
    EXPECT_TRUE(!data.exists() || data.isEmpty())
        << data.entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(' ').toStdString();
  }
}

}  // namespace

// The app program under the offscreen platform over empty XDG folders: its start-up steps
// in order, then the window's store and lock; a self-test mode that names no test, which
// prints its two lines and ends the process while leaving the user's data alone; and a
// crash, which writes no core file.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "AppProgram.h"
#include "process.h"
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

// The core files the system wrote into `folder`: "core", or "core." and a pid.
int coreFilesIn(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name == "core" || name.rfind("core.", 0) == 0) ++n;
  }
  return n;
}

// Crashes the running program with SIGSEGV and waits for its end.
void crash(QProcess& program) {
  if (const qint64 pid = program.processId(); pid > 0) ::kill(static_cast<pid_t>(pid), SIGSEGV);
  program.waitForFinished(60000);
}

// Where the user's limits allow core files, a crash of the app writes none: the process
// holds the vault key, the device key and imported keys. A program that does not forbid it
// (sleep) writes one in the same place, which shows that the check means something here.
TEST(StartUp, ACrashWritesNoCoreFile) {
  const std::string pattern = vltest::readFile("/proc/sys/kernel/core_pattern");
  if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
    GTEST_SKIP() << "core files do not go into the working folder here: " << pattern;
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &before), 0);
  if (before.rlim_max == 0) GTEST_SKIP() << "core files are not allowed here";
  // The programs started below inherit the limit.
  const struct rlimit allowed {before.rlim_max, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &allowed), 0);
  struct Restore {
    struct rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_CORE, &limit); }
  } restore{before};

  vltest::TempDir dir("core");
  const std::string plain = dir.file("plain");
  const std::string appFolder = dir.file("app");
  std::filesystem::create_directories(plain);
  std::filesystem::create_directories(appFolder);

  QProcess sleeper;
  sleeper.setWorkingDirectory(QString::fromStdString(plain));
  sleeper.start(QStringLiteral("sleep"), {QStringLiteral("60")});
  ASSERT_TRUE(sleeper.waitForStarted(60000));
  crash(sleeper);
  if (coreFilesIn(plain) == 0) GTEST_SKIP() << "this system writes no core file for a crash here";

  QProcess app;
  app.setProcessEnvironment(appEnvironment(dir));
  app.setWorkingDirectory(QString::fromStdString(appFolder));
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
  crash(app);
  ASSERT_TRUE(built) << err.toStdString();
  EXPECT_EQ(app.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(coreFilesIn(appFolder), 0);
}

}  // namespace

// The program without a display it can use: one line on stderr naming the reason and
// status 1. The limit on the wait only guards against a hang.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "AppProgram.h"

namespace {

// Each case runs the program as a child process with a cleaned environment plus the case's own
// variables, waits for it to end, then checks its exit and both of its output streams.
TEST(NoDisplay, OneLineAndStatusOne) {
  struct Case {
    const char* name;
    QList<std::pair<QString, QString>> set;
    QString reason;
  };
  const Case cases[] = {
      {"nothing named", {}, QStringLiteral("no display")},
      {"X display not there", {{QStringLiteral("DISPLAY"), QStringLiteral(":987")}}, QStringLiteral(":987")},
      {"Wayland socket not there", {{QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("no-such-wayland-9")}},
       QStringLiteral("cannot open the display")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The tests may run inside a desktop session. A display variable inherited from it could give
    // the first case, which sets none, a display to open.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
      env.remove(QString::fromLatin1(name));
    for (const auto& [name, value] : c.set) env.insert(name, value);
    QProcess app;
    ASSERT_TRUE(windowtest::runToEnd(app, env)) << "did not start, or still running";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(app.readAllStandardError());
    // One newline means one finished line: a second message, or a line without its end, fails
    // here.
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    EXPECT_TRUE(err.startsWith(QStringLiteral("velmora: "))) << err.toStdString();
    EXPECT_TRUE(err.contains(c.reason)) << err.toStdString();
    EXPECT_TRUE(app.readAllStandardOutput().isEmpty());
  }
}

}  // namespace

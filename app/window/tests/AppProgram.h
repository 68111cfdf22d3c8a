// The app program (build/app/velmora) run by a test to its end.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace windowtest {

// Runs the program with `env` and `args` until it exits; false when it did not start or
// had to be stopped. The limits only guard against a hang.
inline bool runToEnd(QProcess& app, const QProcessEnvironment& env, const QStringList& args = {}) {
  app.setProcessEnvironment(env);
  app.start(QStringLiteral(VL_VELMORA), args);
  if (!app.waitForStarted(60000)) return false;
  if (app.waitForFinished(120000)) return true;
  app.kill();
  app.waitForFinished();
  return false;
}

}  // namespace windowtest

// Whether this process runs one of the app's self tests, and the start of the one asked
// for. While one runs, the saved data of the user stays untouched: the host store opens no
// vault and never syncs. The app's window still opens; the test ends the process itself.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vl::app::SelfTest {

// Every self-test mode is an argument that begins with this.
inline constexpr const char* kFlagPrefix = "--selftest-";

// True when any of the arguments (the program path included) begins with kFlagPrefix.
bool isRunning(const QStringList& arguments);
// The same for this process's own command line, read on each call.
bool isRunning();

// The mode asked for: the first argument with the prefix, and every argument after it.
struct Request {
  QString mode;
  QStringList arguments;
};
std::optional<Request> requested(const QStringList& arguments);

// One self test: its flag (a whole argument) and what it runs; true is a pass.
struct Mode {
  const char* flag;
  std::function<bool(const QStringList& arguments)> run;
};
// Every mode, in the order they are compared with the flag.
const QList<Mode>& modes();

// Writes the text and a line feed to standard output in one unbuffered write.
void writeLine(const QString& text);

// Runs the mode, prints its lines and the verdict; gives the exit status (0 pass, 1 fail).
int verdict(const Request& request);

// When a mode is asked for on this process's command line, runs it in a task off the GUI
// thread, which prints the verdict and ends the process; returns at once either way.
void startIfRequested();

}  // namespace vl::app::SelfTest

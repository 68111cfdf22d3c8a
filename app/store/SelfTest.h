// Whether this process runs one of the app's self tests. While one runs, the saved data of
// the user stays untouched: the host store opens no vault, imports nothing and never
// syncs. The harness itself (the mode table, the run, its output) is in app/selftest; this
// is only the rule both share, so the store needs nothing of the app's other folders.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vl::app::SelfTest {

// Every self-test mode is an argument that begins with this ("--selftest" alone is none).
inline constexpr const char* kFlagPrefix = "--selftest-";

// True when any of the arguments (the program path included) begins with kFlagPrefix.
bool isRunning(const QStringList& arguments);
// The same for this process's own command line, read on each call.
bool isRunning();

// The mode asked for: the first argument with the prefix, and every argument after it
// (later flags among them are plain test arguments).
struct Request {
  QString mode;
  QStringList arguments;
};
std::optional<Request> requested(const QStringList& arguments);

// This process's arguments as it received them, from the program path on (the kernel's
// copy of the command line, untouched by what Qt takes out for itself).
QStringList processArguments();

}  // namespace vl::app::SelfTest

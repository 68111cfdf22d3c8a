// Whether this process runs one of the app's self tests. While one runs, the saved data
// of the user stays untouched: the host store opens no vault and never syncs.
#pragma once

#include <QStringList>

namespace vl::app::SelfTest {

// Every self-test mode is an argument that begins with this.
inline constexpr const char* kFlagPrefix = "--selftest-";

// True when any of the arguments (the program path included) begins with kFlagPrefix.
bool isRunning(const QStringList& arguments);
// The same for this process's own command line, read on each call.
bool isRunning();

}  // namespace vl::app::SelfTest

// GoogleTest inside a QCoreApplication, in a network namespace of the program's own: entered
// before any thread starts, since a namespace belongs to the thread that enters it and to
// the threads and children it makes afterwards. Only loopback is up there, so fixed ports are
// free, a lookup fails at once and every other address is an unreachable network.
#include <sched.h>
#include <unistd.h>

#include <QCoreApplication>

#include <string>

#include <gtest/gtest.h>

#include "netns.h"
#include "process.h"

namespace {
std::string g_skipReason = "the namespace was not entered";

void enterNamespace() {
  if (geteuid() != 0) {
    g_skipReason = "needs root for a network namespace of its own";
    return;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    g_skipReason = "cannot make a network namespace here";
    return;
  }
  vltest::RunResult up = vltest::run({"ip", "link", "set", "lo", "up"});
  if (up.status != 0) {
    g_skipReason = "cannot bring loopback up in the namespace: " + up.err;
    return;
  }
  g_skipReason.clear();
}
}  // namespace

namespace nstest {
const std::string& skipReason() { return g_skipReason; }
}  // namespace nstest

int main(int argc, char** argv) {
  enterNamespace();
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

namespace {

// A daemon left behind by the private session (as a keyring service the bus started can be)
// still holds the session's output pipes: the run ends with the session, not with the daemon.
TEST(PrivateSession, EndsWithTheSessionThoughADaemonKeepsItsPipes) {
  if (vltest::run({"sh", "-c", "command -v dbus-run-session"}).status != 0) GTEST_SKIP() << "no dbus-run-session";
  const auto start = std::chrono::steady_clock::now();
  const vltest::RunResult r =
      vltest::runInPrivateSession({"sh", "-c", "setsid sh -c 'echo daemon $$; exec sleep 120' & sleep 0.3; echo done"});
  const auto took = std::chrono::steady_clock::now() - start;
  const size_t at = r.out.find("daemon ");
  if (at != std::string::npos) ::kill(std::stoi(r.out.substr(at + 7)), SIGKILL);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  EXPECT_NE(at, std::string::npos) << r.out;
  // reading to the daemon's end of file would take its whole two minutes
  EXPECT_LT(took, std::chrono::seconds(60));
}

}  // namespace

// Runs tests of this program again as one of the test users that
// scripts/setup makes, for behaviour that differs between root and others.
//
//   TEST(SupervisorAsTestUser, SuitePasses) {
//     if (auto why = vltest::asUserSkipReason("vltest1")) GTEST_SKIP() << *why;
//     auto r = vltest::rerunAsUser("vltest1", "SupervisorTest.*");
//     EXPECT_EQ(r.status, 0) << r.output;
//   }
#pragma once

#include <optional>
#include <string>

namespace vltest {

// Why the rerun cannot happen here: not root, the user is missing, or this
// process already is such a rerun. nullopt when it can.
std::optional<std::string> asUserSkipReason(const std::string& user);

struct AsUserResult {
  int status = -1;  // exit status, or 128 + signal
  std::string output;  // stdout and stderr together
};

// This test program (its own executable) under `user`'s ids, HOME and groups,
// with --gtest_filter=`filter`; waits for it.
AsUserResult rerunAsUser(const std::string& user, const std::string& filter);

}  // namespace vltest

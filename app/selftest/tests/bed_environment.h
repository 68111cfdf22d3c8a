// One self-test bed (bus and keyring) for a whole test program: started before its first
// test, ended after its last.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "selftest_bed.h"
#include "sshd_fixture.h"

namespace vltest {

inline SelfTestBed* bed = nullptr;

class BedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { bed = new SelfTestBed(VL_VELMORA); }
  void TearDown() override {
    delete bed;
    bed = nullptr;
  }
};

inline const auto* const bedEnvironment = ::testing::AddGlobalTestEnvironment(new BedEnvironment);

// A started test sshd on 127.0.0.1:`port` (0: a free one); `noneUser` lets the password-less
// test user in with "none".
inline std::unique_ptr<SshdFixture> bedSshd(int port, bool noneUser) {
  SshdOptions o;
  o.port = port;
  o.ipv6 = false;
  o.emptyPasswordUserByNone = noneUser;
  auto sshd = std::make_unique<SshdFixture>(o);
  sshd->start();
  return sshd;
}

// This bed's device key line as "--selftest-keyline" prints it (empty when the run fails).
inline const std::string& deviceKeyLine() {
  static const std::string line = [] {
    const BedRun r = bed->run({"--selftest-keyline"});
    const std::vector<std::string> got = lines(r.out);
    return r.status == 0 && got.size() == 2 ? got[0] : std::string();
  }();
  return line;
}

}  // namespace vltest

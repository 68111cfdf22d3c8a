// "--selftest-portswitch" in the app program on the self-test bed, inside a network
// namespace of this program's own (so port 22 belongs to the bed): an sshd on a free port
// that refuses "none" and this device's key, with and without an sshd on port 22; a closed
// port; an sshd that lets the password-less test user in with "none"; and the port argument.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bed_environment.h"
#include "netns.h"
#include "selftest_bed.h"
#include "sshd_fixture.h"

namespace {

using vltest::bed;

constexpr int kTailscalePort = 22;

std::string refusal(const char* port22) {
  return "offers choices, host unchanged: true, key ready: true, approval requested: true, port 22 offered: " +
         std::string(port22) + "\nSELFTEST PASS\n";
}

using vltest::bedSshd;

class PortSwitchOnTheBed : public ::testing::Test {
 protected:
  void SetUp() override { NETNS_REQUIRED(); }
  vltest::BedRun portSwitch(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--selftest-portswitch");
    return bed->run(arguments);
  }
  std::string user_ = vltest::SshdFixture::defaultUser();
};

// Refused without a key and with this device's key: the help's ways out, the record as it was.
TEST_F(PortSwitchOnTheBed, ARefusedSignInOffersItsWaysOut) {
  struct Case {
    const char* name;
    bool port22Answers;
    const char* offered;
  };
  const Case cases[] = {{"an sshd on port 22", true, "true"}, {"nothing on port 22", false, "false"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusing = bedSshd(0, false);
    const auto tailscale = c.port22Answers ? bedSshd(kTailscalePort, false) : nullptr;
    const vltest::BedRun r = portSwitch({"127.0.0.1", user_, std::to_string(refusing->port())});
    EXPECT_EQ(r.out, refusal(c.offered)) << r.err << refusing->log();
    EXPECT_EQ(r.status, 0);
    // the link tried this device's key after the keyless sign-in, and it was refused too
    EXPECT_NE(refusing->log().find("method publickey"), std::string::npos) << refusing->log();
    EXPECT_EQ(refusing->log().find("Accepted"), std::string::npos) << refusing->log();
  }
}

TEST_F(PortSwitchOnTheBed, AnyOtherEndFails) {
  const std::string noneUser = vltest::SshdFixture::emptyPasswordUser();
  if (noneUser.empty()) GTEST_SKIP() << "needs the password-less test user vltest3 of scripts/setup";
  const auto accepting = bedSshd(0, true);
  const int closed = vltest::freePort();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
  };
  const Case cases[] = {
      {"a closed port", {"127.0.0.1", user_, std::to_string(closed)},
       "no answer on port " + std::to_string(closed) + "\nSELFTEST FAIL\n"},
      {"a keyless sign-in that is let in", {"127.0.0.1", noneUser, std::to_string(accepting->port())},
       "connected\nSELFTEST FAIL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vltest::BedRun r = portSwitch(c.arguments);
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_EQ(r.status, 1);
  }
}

// A whole number with an optional sign is a port, however unlikely; anything else, or too
// few arguments, fails without a line.
TEST_F(PortSwitchOnTheBed, ThePortArgument) {
  const auto refusing = bedSshd(kTailscalePort, false);
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  };
  const Case cases[] = {
      // the port of the sshd on 22: nothing else to offer
      {{"127.0.0.1", user_, "+22"}, refusal("false")},
      {{"127.0.0.1", user_, "-1"}, "no answer on port -1\nSELFTEST FAIL\n"},
      {{"127.0.0.1", user_, "99999"}, "no answer on port 99999\nSELFTEST FAIL\n"},
      {{"127.0.0.1", user_, "22x"}, "SELFTEST FAIL\n"},
      {{"127.0.0.1", user_, ""}, "SELFTEST FAIL\n"},
      {{"127.0.0.1", user_}, "SELFTEST FAIL\n"},
      {{}, "SELFTEST FAIL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size() > 2 ? "port argument '" + c.arguments[2] + "'" : "too few arguments");
    const vltest::BedRun r = portSwitch(c.arguments);
    EXPECT_EQ(r.out, c.out) << r.err;
  }
}

}  // namespace

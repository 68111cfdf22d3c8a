// "--selftest-ssh" in the app program on the self-test bed, inside a network namespace of
// this program's own (so ports 22 and 2222 belong to the bed): an sshd on 22 that lets the
// password-less test user in with "none", and on 2222 an sshd, nothing, a port that never
// speaks or other greetings; the arguments the test takes; and the failures that end it with
// the core's description.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bed_environment.h"
#include "netns.h"
#include "selftest_bed.h"
#include "sshd_fixture.h"
#include "tcp_tools.h"

namespace {

using vltest::bed;

constexpr int kSshPort = 22;
constexpr int kBannerPort = 2222;

// The five lines of a passing run, with the banner line as given.
std::regex passing(const std::string& banner) {
  return std::regex(
      "connected in [0-9]+ms pinned=true\n"
      "exec exit=0\n"
      "wrong pin rejected\n"
      "port forward banner: " +
      banner +
      "\n"
      "shell exit=0\n"
      "SELFTEST PASS\n");
}

using vltest::lines;

using vltest::bedSshd;

class SshOnTheBed : public ::testing::Test {
 protected:
  void SetUp() override {
    NETNS_REQUIRED();
    user_ = vltest::SshdFixture::emptyPasswordUser();
    if (user_.empty()) GTEST_SKIP() << "needs root and the password-less test user vltest3 of scripts/setup";
    server_ = bedSshd(kSshPort, true);
  }
  vltest::BedRun ssh(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--selftest-ssh");
    return bed->run(arguments);
  }

  std::string user_;
  std::unique_ptr<vltest::SshdFixture> server_;
};

TEST_F(SshOnTheBed, PassesOnPort22WhateverThePortArgumentIfNotANumber) {
  const auto banner = bedSshd(kBannerPort, false);
  const std::vector<std::vector<std::string>> runs{
      {"127.0.0.1", user_}, {"127.0.0.1", user_, "abc"}, {"127.0.0.1", user_, ""}, {"127.0.0.1", user_, "+22"}};
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments.size() > 2 ? "port argument '" + arguments[2] + "'" : "no port argument");
    const vltest::BedRun r = ssh(arguments);
    EXPECT_TRUE(std::regex_match(r.out, passing("true"))) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
  }
  // signed in with "none", as the password-less user, and ran the command
  EXPECT_NE(server_->log().find("Accepted none for " + user_), std::string::npos) << server_->log();
  EXPECT_NE(server_->log().find("echo vl-$((40+2))"), std::string::npos);
}

TEST_F(SshOnTheBed, TooFewArgumentsFailWithoutALine) {
  using Arguments = std::vector<std::string>;
  for (const Arguments& arguments : {Arguments{}, Arguments{"127.0.0.1"}}) {
    const vltest::BedRun r = ssh(arguments);
    EXPECT_EQ(r.out, "SELFTEST FAIL\n") << r.err;
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(server_->log().find("Accepted"), std::string::npos);
}

// What answers on the server's port 2222 only changes the banner line.
TEST_F(SshOnTheBed, TheBannerLineOnlyInforms) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<void>()> occupy;
    const char* banner;
  };
  const std::string longBanner = "SSH-2.0-" + std::string(100, 'x') + "\r\n";
  const Case cases[] = {
      // held without listening: refused there, and the app's own forward cannot take 2222
      // on the shared loopback and carry its connections back to itself
      {"nothing listens", [] { return std::make_shared<vltest::HeldPort>(kBannerPort); }, "false"},
      {"a port that never speaks",
       [] { return std::make_shared<vltest::BlackHole>(vltest::BlackHole::On{kBannerPort}); }, "false"},
      {"a banner longer than 64 bytes",
       [&longBanner] { return std::make_shared<vltest::Greeter>(longBanner, kBannerPort); }, "true"},
      {"another service", [] { return std::make_shared<vltest::Greeter>("HTTP/1.0 200 OK\r\n", kBannerPort); },
       "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<void> occupant = c.occupy();
    const vltest::BedRun r = ssh({"127.0.0.1", user_});
    EXPECT_TRUE(std::regex_match(r.out, passing(c.banner))) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(SshOnTheBed, FailuresEndWithTheCoresDescription) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* says;  // part of the description
  };
  const Case cases[] = {
      {"a name that does not resolve", {"vl-no-such-host.invalid", user_}, ""},
      {"a closed port", {"127.0.0.1", user_, "2200"}, ""},
      {"a user that needs a password", {"127.0.0.1", vltest::SshdFixture::defaultUser()}, "unable to authenticate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vltest::BedRun r = ssh(c.arguments);
    const std::vector<std::string> got = lines(r.out);
    ASSERT_EQ(got.size(), 2u) << r.out << r.err;
    EXPECT_EQ(got[0].rfind("ERROR ", 0), 0u) << got[0];
    EXPECT_GT(got[0].size(), 6u) << "the core's description follows";
    EXPECT_NE(got[0].find(c.says), std::string::npos) << got[0];
    EXPECT_EQ(got[1], "SELFTEST FAIL");
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace

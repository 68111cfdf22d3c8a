// "--selftest-signer" in the app program on the self-test bed: this computer's key line,
// taken from a "--selftest-keyline" run of the same bed, let in at a test sshd on a free
// port, with the forced command that answers "echo:" and the request, without it, from the
// user's own ~/.ssh/authorized_keys, and not at all; and too few arguments.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bed_environment.h"
#include "process.h"
#include "selftest_bed.h"
#include "sshd_fixture.h"

namespace {

namespace fs = std::filesystem;
using vltest::bed;

constexpr const char* kEchoCommand = "printf 'echo:%s' \"$SSH_ORIGINAL_COMMAND\"";

using vltest::lines;

// The test user whose home these runs may use: the second of the fixture's users as root.
std::string signerUser() { return vltest::SshdFixture::users().back(); }

using vltest::deviceKeyLine;

// Puts `line` into the user's own ~/.ssh/authorized_keys and puts back what was there.
class HomeKeys {
 public:
  HomeKeys(const std::string& user, const std::string& line) {
    const passwd* pw = ::getpwnam(user.c_str());
    if (!pw) throw std::runtime_error("no user " + user);
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    folder_ = std::string(pw->pw_dir) + "/.ssh";
    file_ = folder_ + "/authorized_keys";
    madeFolder_ = !fs::exists(folder_);
    if (madeFolder_) {
      fs::create_directories(folder_);
      (void)::chown(folder_.c_str(), uid_, gid_);
      ::chmod(folder_.c_str(), 0700);
    }
    if (fs::exists(file_)) before_ = vltest::readFile(file_);
    std::string text = before_.value_or("");
    if (!text.empty() && text.back() != '\n') text += '\n';  // else the key would join its last line
    vltest::writeFile(file_, text + line + "\n", 0600);
    (void)::chown(file_.c_str(), uid_, gid_);
  }
  ~HomeKeys() {
    std::error_code ignored;
    if (before_) {
      vltest::writeFile(file_, *before_, 0600);
      (void)::chown(file_.c_str(), uid_, gid_);
    } else {
      fs::remove(file_, ignored);
    }
    if (madeFolder_) fs::remove(folder_, ignored);
  }
  HomeKeys(const HomeKeys&) = delete;
  HomeKeys& operator=(const HomeKeys&) = delete;

 private:
  std::string folder_, file_;
  std::optional<std::string> before_;
  bool madeFolder_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

class SignerOnTheBed : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(deviceKeyLine().empty()) << "no key line from --selftest-keyline"; }

  std::unique_ptr<vltest::SshdFixture> server(bool forced, bool homeKeys = false) {
    vltest::SshdOptions o;
    o.homeAuthorizedKeys = homeKeys;
    if (forced) o.forcedCommands = {{signerUser(), kEchoCommand}};
    auto sshd = std::make_unique<vltest::SshdFixture>(o);
    sshd->start();
    return sshd;
  }
  vltest::BedRun signer(const vltest::SshdFixture& sshd) {
    return bed->run({"--selftest-signer", "127.0.0.1", signerUser(), std::to_string(sshd.port())});
  }
};

TEST_F(SignerOnTheBed, TheForcedCommandsReplyDecides) {
  struct Case {
    const char* name;
    bool forced;
    const char* out;
    int status;
  };
  const Case cases[] = {
      {"forced command", true, "signer login ok hardware=false reply=echo:hello\nSELFTEST PASS\n", 0},
      // the shell's complaint about "hello" goes to stderr: an empty reply
      {"no forced command", false, "signer login ok hardware=false reply=\nSELFTEST FAIL\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sshd = server(c.forced);
    sshd->authorizeLine(signerUser(), deviceKeyLine());
    const vltest::BedRun r = signer(*sshd);
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(sshd->log().find("Accepted publickey for " + signerUser()), std::string::npos) << sshd->log();
  }
}

TEST_F(SignerOnTheBed, TheKeyInTheUsersOwnAuthorizedKeys) {
  if (geteuid() != 0) GTEST_SKIP() << "writes a test user's ~/.ssh/authorized_keys: needs root and scripts/setup";
  const auto sshd = server(true, true);
  const HomeKeys home(signerUser(), deviceKeyLine());
  const vltest::BedRun r = signer(*sshd);
  EXPECT_EQ(r.out, "signer login ok hardware=false reply=echo:hello\nSELFTEST PASS\n") << r.err << sshd->log();
  EXPECT_EQ(r.status, 0);
}

TEST_F(SignerOnTheBed, AKeyThatIsNotLetInEndsWithTheCoresDescription) {
  const auto sshd = server(true);
  const vltest::BedRun r = signer(*sshd);
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 2u) << r.out << r.err;
  EXPECT_EQ(got[0].rfind("ERROR ", 0), 0u) << got[0];
  EXPECT_NE(got[0].find("unable to authenticate"), std::string::npos) << got[0];
  EXPECT_EQ(got[1], "SELFTEST FAIL");
  EXPECT_EQ(r.status, 1);
}

TEST_F(SignerOnTheBed, TooFewArgumentsFailWithoutALine) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--selftest-signer", "127.0.0.1", signerUser()},
        std::vector<std::string>{"--selftest-signer"}}) {
    const vltest::BedRun r = bed->run(arguments);
    EXPECT_EQ(r.out, "SELFTEST FAIL\n") << r.err;
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace

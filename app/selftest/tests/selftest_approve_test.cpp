// "--selftest-approve" in the app program on the self-test bed, as root against a test user
// whose own ~/.ssh/authorized_keys the run rewrites (never the account running the tests):
// this computer's key line (from a "--selftest-keyline" run) is let in through the test
// sshd's own file, the user's file is missing, lacks its last line feed or is a symbolic
// link; a server that lets every key in; and one that does not let this computer in.
// Afterwards the user's home is as it was.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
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

const char* const kPassing =
    "ok   request is well formed\n"
    "ok   a doctored request is rejected\n"
    "ok   newcomer refused before approval\n"
    "ok   newcomer signs in after approval\n"
    "ok   newcomer refused after removal\n"
    "ok   setup line adds the key once\n"
    "ok   pasted key signs in\n"
    "ok   pasted key removed\n"
    "SELFTEST PASS\n";

// Lines of someone else that every run must keep exactly.
const char* const kOtherLines =
    "# keep this comment\n"
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOwmC3kYw8dS1m2xZ6qQ2yv3m0q7JdVZ0rOe3c3pX5aK someone@laptop";

using vltest::lines;

// The lines that are not blank: the host agent may leave an empty line where it took the
// last key out.
std::vector<std::string> keptLines(const std::string& text) {
  std::vector<std::string> result;
  for (std::string& line : lines(text))
    if (!line.empty()) result.push_back(std::move(line));
  return result;
}

// The test user whose home these runs rewrite: the second of the fixture's users as root.
std::string approveUser() { return vltest::SshdFixture::users().back(); }

using vltest::deviceKeyLine;

// The user's home for one run: the authorized_keys of a case, given to the user; afterwards
// every entry the run added to the home is gone and ~/.ssh is as it was.
class HomeForRun {
 public:
  enum class File { missing, noLastLineFeed, symbolicLink };

  HomeForRun(const std::string& user, File file) {
    const passwd* pw = ::getpwnam(user.c_str());
    if (!pw) throw std::runtime_error("no user " + user);
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    home_ = pw->pw_dir;
    for (const auto& e : fs::directory_iterator(home_)) before_.insert(e.path().filename().string());
    ssh_ = home_ + "/.ssh";
    const std::string aside = home_ + "/.ssh.vl-approve-saved";
    if (fs::exists(aside)) {
      // A run that was killed left its own folder in place: the user's is the one set aside.
      fs::remove_all(ssh_);
      fs::rename(aside, ssh_);
    }
    before_.erase(".ssh.vl-approve-saved");
    if (fs::exists(ssh_)) {
      saved_ = aside;
      fs::rename(ssh_, saved_);
    }
    fs::create_directory(ssh_);
    give(ssh_, 0700);
    switch (file) {
      case File::missing: break;
      case File::noLastLineFeed: write(keys(), kOtherLines); break;
      case File::symbolicLink:
        write(target(), std::string(kOtherLines) + "\n");
        fs::create_symlink(target(), keys());
        (void)::lchown(keys().c_str(), uid_, gid_);
        break;
    }
  }
  ~HomeForRun() {
    std::error_code ignored;
    fs::remove_all(ssh_, ignored);
    if (!saved_.empty()) fs::rename(saved_, ssh_, ignored);
    for (const auto& e : fs::directory_iterator(home_, ignored))
      if (!before_.count(e.path().filename().string())) fs::remove_all(e.path(), ignored);
  }
  HomeForRun(const HomeForRun&) = delete;
  HomeForRun& operator=(const HomeForRun&) = delete;

  std::string keys() const { return ssh_ + "/authorized_keys"; }
  std::string target() const { return ssh_ + "/keys-kept-elsewhere"; }
  std::string home() const { return home_; }

 private:
  void give(const std::string& path, mode_t mode) const {
    (void)::chown(path.c_str(), uid_, gid_);
    ::chmod(path.c_str(), mode);
  }
  void write(const std::string& path, const std::string& text) const {
    vltest::writeFile(path, text, 0600);
    give(path, 0600);
  }

  std::string home_, ssh_, saved_;
  std::set<std::string> before_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

class ApproveOnTheBed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "rewrites a test user's ~/.ssh/authorized_keys: needs root and scripts/setup";
    utsname u{};
    if (::uname(&u) != 0 || std::string(u.machine) != "x86_64") GTEST_SKIP() << "the app carries vlhost for amd64 here";
    if (!fs::exists(std::string(VL_BINARY_DIR) + "/dist/vlhost-linux-amd64.gz"))
      GTEST_SKIP() << "no packaged vlhost in the build's dist/ (a sanitizer build packages none)";
    ASSERT_FALSE(deviceKeyLine().empty()) << "no key line from --selftest-keyline";
  }
  std::unique_ptr<vltest::SshdFixture> server(bool letThisComputerIn, std::vector<std::string> extra = {}) {
    vltest::SshdOptions o;
    o.homeAuthorizedKeys = true;
    o.extra = std::move(extra);
    auto sshd = std::make_unique<vltest::SshdFixture>(o);
    sshd->start();
    if (letThisComputerIn) sshd->authorizeLine(approveUser(), deviceKeyLine());
    return sshd;
  }
  vltest::BedRun approve(const vltest::SshdFixture& sshd) {
    return bed->run({"--selftest-approve", "127.0.0.1", approveUser(), std::to_string(sshd.port())});
  }
};

TEST_F(ApproveOnTheBed, BothRoadsInAndOutLeaveTheOtherLines) {
  using File = HomeForRun::File;
  struct Case {
    const char* name;
    File file;
    std::vector<std::string> kept;  // the lines of the file afterwards
  };
  const Case cases[] = {
      {"no authorized_keys yet", File::missing, {}},
      {"no line feed after the last line", File::noLastLineFeed, lines(kOtherLines)},
      {"a symbolic link", File::symbolicLink, lines(kOtherLines)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sshd = server(true);
    const HomeForRun home(approveUser(), c.file);
    const vltest::BedRun r = approve(*sshd);
    EXPECT_EQ(r.out, kPassing) << r.err << sshd->log();
    EXPECT_EQ(r.status, 0);
    // the link put the host agent there first
    EXPECT_TRUE(fs::exists(home.home() + "/.local/bin/vlhost"));
    const bool linked = c.file == File::symbolicLink;
    EXPECT_EQ(fs::is_symlink(home.keys()), linked);
    const std::string after = fs::exists(home.keys()) ? vltest::readFile(linked ? home.target() : home.keys()) : "";
    EXPECT_EQ(after.find("velmora:selftest-"), std::string::npos) << after;
    EXPECT_EQ(keptLines(after), c.kept) << after;
  }
}

// Every key is let in: the refusals fail, every line is printed and the verdict fails.
TEST_F(ApproveOnTheBed, AServerThatLetsTheNewcomerInBeforeApproval) {
  const auto sshd = server(false, {"AuthorizedKeysCommand /usr/bin/echo %t %k", "AuthorizedKeysCommandUser nobody"});
  const HomeForRun home(approveUser(), HomeForRun::File::noLastLineFeed);
  const vltest::BedRun r = approve(*sshd);
  EXPECT_EQ(r.out,
            "ok   request is well formed\n"
            "ok   a doctored request is rejected\n"
            "FAIL newcomer refused before approval\n"
            "ok   newcomer signs in after approval\n"
            "FAIL newcomer refused after removal\n"
            "ok   setup line adds the key once\n"
            "ok   pasted key signs in\n"
            "FAIL pasted key removed\n"
            "SELFTEST FAIL\n")
      << r.err << sshd->log();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(keptLines(vltest::readFile(home.keys())), lines(kOtherLines));
}

// The approval is the first step that needs this computer's own sign-in: it ends the run
// there, before any check line, and nothing reached the user's file.
TEST_F(ApproveOnTheBed, ThisComputerNotLetInEndsAtTheApproval) {
  const auto sshd = server(false);
  const HomeForRun home(approveUser(), HomeForRun::File::noLastLineFeed);
  const vltest::BedRun r = approve(*sshd);
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 2u) << r.out << r.err;
  EXPECT_EQ(got[0].rfind("ERROR ", 0), 0u) << got[0];
  EXPECT_EQ(got[1], "SELFTEST FAIL");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(vltest::readFile(home.keys()), kOtherLines);
}

TEST_F(ApproveOnTheBed, TooFewArgumentsOrABadPortFailWithoutALine) {
  using Arguments = std::vector<std::string>;
  for (const Arguments& arguments : {Arguments{"--selftest-approve", "127.0.0.1", approveUser()},
                                     Arguments{"--selftest-approve", "127.0.0.1", approveUser(), "22x"}}) {
    const vltest::BedRun r = bed->run(arguments);
    EXPECT_EQ(r.out, "SELFTEST FAIL\n") << r.err;
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace

/*
 * Lays out a remote user's HOME in a temporary folder, runs an sshd over it and hands the files in
 * it to that user. The constructor only works out paths; start() makes the folders, the fake
 * agent, the git repo and the sshd, so it comes before restart(), fingerprint() and script(),
 * which use those objects unchecked. The programs run here start under a guard that takes the
 * preload variables out of this process's environment for a while.
 */
#include "JourneyServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "process.h"

namespace journey {

namespace {

// Restores the variables a started program must not inherit once it has started.
class WithoutPreload {
 public:
  WithoutPreload() {
    for (const char* name : {"LD_PRELOAD", "PAM_WRAPPER"}) {
      // Copied before unsetenv, which may invalidate the pointer getenv gave. A variable that was
      // unset is not saved and stays unset, so a nested guard restores nothing and leaves that to
      // the outer one.
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
  }
  ~WithoutPreload() {
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace

JourneyServer::JourneyServer() : user_(vltest::SshdFixture::defaultUser()) {
  home_ = top_.path() + "/home";
  repo_ = home_ + "/repo";
}

JourneyServer::~JourneyServer() {
  const std::string vlhost = home_ + "/.local/bin/vlhost";
  std::error_code ec;
  if (std::filesystem::exists(vlhost, ec)) {
    // Each entry's name is an agent's id. With the error code, a missing folder gives an empty
    // loop instead of an exception out of the destructor.
    for (const auto& e : std::filesystem::directory_iterator(home_ + "/.vlhost/agents", ec))
      runAsUser({vlhost, "agent", "stop", "-id", e.path().filename().string()});
  }
  stop();
}

std::string JourneyServer::password() { return vltest::SshdFixture::testPassword(); }

void JourneyServer::start(vltest::SshdOptions o) {
  // the remote user passes through the test's folder into a HOME of their own
  ::chmod(top_.path().c_str(), 0755);
  std::filesystem::create_directories(repo_);
  ::chmod(home_.c_str(), 0700);
  o.hostKeyTypes = {"ed25519"};
  o.freshHostKeys = true;
  o.password = true;
  // the keys the app's one-time password sign-in adds go into that HOME's own file
  o.extra.insert(
      o.extra.begin(),
      {"Match User " + user_, "  SetEnv HOME=" + home_ + " PATH=" + home_ + "/.local/bin:/usr/local/bin:/usr/bin:/bin",
       "  AuthorizedKeysFile " + home_ + "/.ssh/authorized_keys"});
  agent_ = std::make_unique<vltest::FakeClaude>(home_);
  {
    const WithoutPreload plain;
    auto g = vltest::run({"git", "-C", repo_, "init", "-q", "-b", "main"});
    if (g.status != 0) throw std::runtime_error("git init: " + g.err);
    // Kept with the additions above, so a restarted server has the same Match block.
    options_ = o;
    sshd_ = std::make_unique<vltest::SshdFixture>(o);
    sshd_->start();
  }
  // Last, because git init ran as the test's user and left its files owned by that user.
  own();
}

void JourneyServer::stop() {
  if (sshd_) sshd_->stop();
}

void JourneyServer::restart(bool newHostKey) {
  const WithoutPreload plain;
  vltest::SshdOptions o = options_;
  o.port = sshd_->port();
  // the fixture's shared keys are the ones it started with; fresh ones are new
  o.freshHostKeys = true;
  if (newHostKey) {
    // The old fixture goes first, to free the port the new one must bind; its number was read
    // above.
    sshd_.reset();
    sshd_ = std::make_unique<vltest::SshdFixture>(o);
    sshd_->start();
  } else {
    sshd_->stop();
    sshd_->start();
  }
}

void JourneyServer::removeAgent() { std::filesystem::remove(home_ + "/.profile"); }

std::string JourneyServer::fingerprint() const {
  const WithoutPreload plain;
  const vltest::RunResult r = vltest::run({"ssh-keygen", "-lf", sshd_->hostKey("ed25519").pubPath});
  // "256 SHA256:... comment (ED25519)"
  const size_t from = r.out.find("SHA256:");
  if (r.status != 0 || from == std::string::npos) return "ssh-keygen failed: " + r.err;
  // "256 SHA256:abc me (ED25519)" has from = 4 and the next space at 14, so 10 characters are
  // kept: "SHA256:abc".
  return r.out.substr(from, r.out.find(' ', from) - from);
}

void JourneyServer::script(const std::vector<std::string>& actions) {
  agent_->script(actions);
  own();
}

void JourneyServer::own() {
  // Only root may give files away.
  if (::geteuid() != 0) return;
  const WithoutPreload plain;
  const auto r = vltest::run({"chown", "-R", user_, home_});
  if (r.status != 0) throw std::runtime_error("chown: " + r.err);
}

vltest::RunResult JourneyServer::runAsUser(const std::vector<std::string>& argv) const {
  const WithoutPreload plain;
  if (::geteuid() != 0) return vltest::run(argv, {}, {"HOME=" + home_});
  // env sets HOME after runuser has switched the user.
  std::vector<std::string> full{"runuser", "-u", user_, "--", "env", "HOME=" + home_};
  full.insert(full.end(), argv.begin(), argv.end());
  return vltest::run(full);
}

}  // namespace journey

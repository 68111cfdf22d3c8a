// The server of the journeys: a real OpenSSH sshd on 127.0.0.1 with a host key of its own
// (ed25519 only, so the fingerprint the app shows has one right value), password sign-in on,
// the remote user's HOME a folder of the test's own (a search path led by its .local/bin,
// where the app installs vlhost) with the fake coding agent first on its login PATH, and a
// git repo "repo" in it. The app finds none of this set up: it adds the server, trusts its
// key, signs in and installs vlhost itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fake_claude.h"
#include "sshd_fixture.h"
#include "temp_dir.h"

namespace journey {

class JourneyServer {
 public:
  JourneyServer();
  // Stops every agent the server still supervises (a journey may leave one at work on
  // purpose), then sshd; the remote HOME goes with the test's folder.
  ~JourneyServer();
  // Starts sshd (without the test's pam_wrapper preload, which would ask the test's PAM
  // services) and makes the remote HOME. Throws when sshd does not come up.
  void start(vltest::SshdOptions more = {});
  void stop();
  // Stops sshd and starts it again on the same port: with host keys made anew when
  // `newHostKey` (a rebuilt server), else the same ones.
  void restart(bool newHostKey);
  // The fake agent off the login PATH: a server without the coding agent.
  void removeAgent();

  // The user the app signs in as, and the password that lets them in.
  const std::string& user() const { return user_; }
  static std::string password();
  int port() const { return sshd_->port(); }
  vltest::SshdFixture& sshd() { return *sshd_; }
  // What `ssh-keygen -lf` prints for the server's host key: "SHA256:...".
  std::string fingerprint() const;

  const std::string& home() const { return home_; }
  const std::string& repo() const { return repo_; }
  vltest::FakeClaude& agent() { return *agent_; }
  // The fake agent's script for its next start, one JSON action per entry.
  void script(const std::vector<std::string>& actions);
  // Files the test writes into the remote HOME belong to the remote user.
  void own();
  // Runs a program on the server's side as the remote user (argv, no shell line).
  vltest::RunResult runAsUser(const std::vector<std::string>& argv) const;

 private:
  vltest::SshdOptions options_;
  vltest::TempDir top_{"vl-journey-remote"};
  std::string user_;
  std::string home_, repo_;
  std::unique_ptr<vltest::SshdFixture> sshd_;
  std::unique_ptr<vltest::FakeClaude> agent_;
};

}  // namespace journey

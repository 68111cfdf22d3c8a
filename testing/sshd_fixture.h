// A real OpenSSH sshd for tests: its own host keys, config, port and log, on 127.0.0.1 (and ::1).
//
// As root it lets in the test users that scripts/setup creates (vltest1, vltest2), whose
// password is testPassword(); as any other user it lets in only that user (key sign-in only).
// A fixed port (for tests in a network namespace of their own, where ports 22 and 2222 are
// free) replaces the free one.
// The listener is stopped by its recorded pid (also in the destructor); its pid file lives under
// runDir() so CI can end a listener that an interrupted run left behind.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace vltest {

struct KeyInfo {
  std::string type;         // "ed25519", "ecdsa", "rsa" (ssh-keygen's -t)
  std::string algorithm;    // first field of the .pub line: "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"
  std::string base64;       // second field of the .pub line
  std::string fingerprint;  // "SHA256:..." as `ssh-keygen -lf` prints it
  std::string privPath;
  std::string pubPath;
  std::string pubLine() const { return algorithm + " " + base64; }
};

struct UserKeyOptions {
  std::string passphrase;  // empty: not encrypted
  bool pem = false;        // PEM (-m PEM) instead of the OpenSSH format
  int bits = 0;            // 0: ssh-keygen's default
};

// Makes a key pair with ssh-keygen in `dir` (file name from type and options). Throws on failure.
KeyInfo makeKey(const std::string& dir, const std::string& type, const UserKeyOptions& o = {});
// Reads type, base64 and fingerprint of an existing .pub file.
KeyInfo describeKey(const std::string& privPath);

struct SshdOptions {
  std::vector<std::string> hostKeyTypes{"ed25519", "ecdsa", "rsa"};
  bool freshHostKeys = false;  // new host keys instead of the ones shared within the process
  bool ipv6 = true;            // also listen on ::1
  bool pubkey = true;
  bool password = false;             // PasswordAuthentication (works as root only)
  bool keyboardInteractive = false;  // KbdInteractiveAuthentication through PAM (root only)
  std::string logLevel = "DEBUG3";
  bool permitEmptyPasswords = false;   // PermitEmptyPasswords (with emptyPasswordUser(): root only)
  std::vector<std::string> moreUsers;  // let in besides users()
  bool defaultAcceptEnv = true;    // "AcceptEnv LANG LC_* VL_*"; false: no AcceptEnv line (see extra)
  std::vector<std::string> extra;  // raw config lines, written before any Match block
  int port = 0;  // a fixed port; 0: a free one
  // Also reads each user's own ~/.ssh/authorized_keys after the fixture's file.
  bool homeAuthorizedKeys = false;
  // Lets emptyPasswordUser() in with "none": PermitEmptyPasswords and PasswordAuthentication
  // on. A test setting of this loopback server only (root only: sshd reads the shadow file).
  bool emptyPasswordUserByNone = false;
  // "ForceCommand" lines per user, in a Match block of their own.
  std::vector<std::pair<std::string, std::string>> forcedCommands;
};

class SshdFixture {
 public:
  explicit SshdFixture(SshdOptions opts = {});
  ~SshdFixture();
  SshdFixture(const SshdFixture&) = delete;
  SshdFixture& operator=(const SshdFixture&) = delete;

  // Starts sshd and waits until it listens; throws std::runtime_error with sshd's log on failure.
  void start();
  // Stops sshd by its pid (SIGTERM, then SIGKILL). Safe to call twice.
  void stop();
  bool running();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_->path(); }
  const std::string& configPath() const { return config_; }
  // The options, for config lines that name this fixture's own folder; read at start().
  SshdOptions& options() { return opts_; }
  const std::vector<KeyInfo>& hostKeys() const { return hostKeys_; }
  const KeyInfo& hostKey(const std::string& type) const;  // throws when absent
  std::string log() const;
  // Polls the log until it contains `needle` (true) or `timeoutMs` passes (false).
  bool waitForLog(const std::string& needle, int timeoutMs = 15000) const;

  // A user key in this fixture's folder; `authorize` also lets it in for `user`.
  KeyInfo makeUserKey(const std::string& type, const UserKeyOptions& o = {});
  void authorize(const std::string& user, const KeyInfo& key);
  void authorizeLine(const std::string& user, const std::string& pubLine);

  // known_hosts file pinning this server's key of `type` for 127.0.0.1 and ::1.
  std::string knownHostsFile(const std::string& type) const;

  // The OpenSSH client's argv for this server up to the host (BatchMode, pinned known_hosts,
  // only `key`); options and the command go after it.
  std::vector<std::string> sshArgv(const std::string& user, const KeyInfo& key,
                                   const std::string& hostKeyType = "ed25519",
                                   const std::string& host = "127.0.0.1") const;
  // Runs that client with `command`.
  RunResult sshClient(const std::string& user, const KeyInfo& key, const std::vector<std::string>& command,
                      const std::string& hostKeyType = "ed25519", const std::string& host = "127.0.0.1") const;

  // The users this server lets in: the test users as root, else the current user.
  static std::vector<std::string> users();
  static std::string defaultUser() { return users().front(); }
  // Password of the test users (env VL_TEST_PASSWORD; scripts/setup uses the same default).
  static std::string testPassword();
  // True when password and keyboard-interactive sign-in can work here (root and a test user
  // whose password is set); tests skip with passwordSkipReason() otherwise.
  static bool passwordReady();
  static std::string passwordSkipReason();
  // The test user without a password (scripts/setup makes it as root); empty when absent here.
  static std::string emptyPasswordUser();

 private:
  void writeConfig();
  void cleanStale();
  SshdOptions opts_;
  std::unique_ptr<TempDir> dir_;
  std::vector<KeyInfo> hostKeys_;
  std::string config_, logPath_, pidRecord_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A free TCP port on 127.0.0.1 (and ::1 when `ipv6`) at the time of the call.
int freePort(bool ipv6 = false);

}  // namespace vltest

#include "sshd_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pwd.h>
#include <shadow.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "wait.h"

namespace vltest {
namespace {

constexpr const char* kDefaultPassword = "vl-test-Pw-4711";
constexpr const char* kSshd = "/usr/sbin/sshd";

std::vector<std::string> split(const std::string& s) {
  std::istringstream is(s);
  std::vector<std::string> v;
  std::string w;
  while (is >> w) v.push_back(w);
  return v;
}

// Host keys shared by the fixtures of one test process: generating RSA keys is slow.
struct SharedKeys {
  std::mutex mu;
  std::unique_ptr<TempDir> dir;
  std::map<std::string, KeyInfo> keys;
  KeyInfo get(const std::string& type, const UserKeyOptions& o) {
    std::lock_guard<std::mutex> l(mu);
    if (!dir) dir = std::make_unique<TempDir>("vl-keys");
    std::string k = type + "|" + o.passphrase + "|" + (o.pem ? "pem" : "") + "|" + std::to_string(o.bits);
    auto it = keys.find(k);
    if (it != keys.end()) return it->second;
    KeyInfo info = makeKey(dir->path(), type, o);
    keys[k] = info;
    return info;
  }
};
SharedKeys& shared() {
  static SharedKeys s;
  return s;
}

std::atomic<int> g_serial{0};

bool pidAlive(pid_t p) { return p > 0 && (kill(p, 0) == 0 || errno == EPERM); }

std::string copyKey(const KeyInfo& k, const std::string& dir, const std::string& name) {
  std::string dst = dir + "/" + name;
  writeFile(dst, readFile(k.privPath), 0600);
  writeFile(dst + ".pub", readFile(k.pubPath), 0644);
  return dst;
}

}  // namespace

KeyInfo describeKey(const std::string& privPath) {
  KeyInfo k;
  k.privPath = privPath;
  k.pubPath = privPath + ".pub";
  auto f = split(readFile(k.pubPath));
  if (f.size() < 2) throw std::runtime_error("bad public key file " + k.pubPath);
  k.algorithm = f[0];
  k.base64 = f[1];
  if (k.algorithm == "ssh-ed25519") k.type = "ed25519";
  else if (k.algorithm.rfind("ecdsa-", 0) == 0) k.type = "ecdsa";
  else if (k.algorithm == "ssh-rsa") k.type = "rsa";
  else k.type = k.algorithm;
  RunResult r = run({"ssh-keygen", "-l", "-E", "sha256", "-f", k.pubPath});
  auto lf = split(r.out);
  if (r.status != 0 || lf.size() < 2) throw std::runtime_error("ssh-keygen -lf failed: " + r.err);
  k.fingerprint = lf[1];
  return k;
}

KeyInfo makeKey(const std::string& dir, const std::string& type, const UserKeyOptions& o) {
  static std::atomic<int> n{0};
  std::string path = dir + "/key-" + type + (o.pem ? "-pem" : "") + (o.passphrase.empty() ? "" : "-enc") + "-" +
                     std::to_string(getpid()) + "-" + std::to_string(n++);
  std::vector<std::string> argv{"ssh-keygen", "-q", "-t", type, "-N", o.passphrase, "-C", "", "-f", path};
  if (o.pem) {
    argv.push_back("-m");
    argv.push_back("PEM");
  }
  if (o.bits > 0) {
    argv.push_back("-b");
    argv.push_back(std::to_string(o.bits));
  }
  RunResult r = run(argv);
  if (r.status != 0) throw std::runtime_error("ssh-keygen failed: " + r.err);
  return describeKey(path);
}

int freePort(bool ipv6) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      continue;
    }
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    bool ok = true;
    if (ipv6) {
      int s6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in6 a6{};
      a6.sin6_family = AF_INET6;
      a6.sin6_addr = in6addr_loopback;
      a6.sin6_port = htons(uint16_t(port));
      ok = bind(s6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0;
      close(s6);
    }
    close(s);
    if (ok) return port;
  }
  throw std::runtime_error("no free port");
}

std::string SshdFixture::emptyPasswordUser() {
  if (geteuid() != 0 || !getpwnam("vltest3")) return {};
  spwd* sp = getspnam("vltest3");
  return sp && sp->sp_pwdp && !*sp->sp_pwdp ? "vltest3" : "";
}

std::vector<std::string> SshdFixture::users() {
  std::vector<std::string> u;
  if (geteuid() == 0) {
    for (const char* n : {"vltest1", "vltest2"})
      if (getpwnam(n)) u.push_back(n);
  }
  if (u.empty()) {
    passwd* pw = getpwuid(geteuid());
    u.push_back(pw ? pw->pw_name : "root");
  }
  return u;
}

std::string SshdFixture::testPassword() {
  const char* p = getenv("VL_TEST_PASSWORD");
  return p && *p ? p : kDefaultPassword;
}

bool SshdFixture::passwordReady() { return passwordSkipReason().empty(); }

std::string SshdFixture::passwordSkipReason() {
  if (geteuid() != 0) return "password sign-in needs root (sshd checks passwords through the shadow file)";
  if (!getpwnam("vltest1")) return "test user vltest1 missing: run scripts/setup as root";
  spwd* sp = getspnam("vltest1");
  if (!sp || !sp->sp_pwdp || sp->sp_pwdp[0] == '*' || sp->sp_pwdp[0] == '!' || sp->sp_pwdp[0] == 0)
    return "test user vltest1 has no password: run scripts/setup as root";
  return {};
}

SshdFixture::SshdFixture(SshdOptions opts) : opts_(std::move(opts)) {
  dir_ = std::make_unique<TempDir>("vl-sshd");
  chmod(dir_->path().c_str(), 0755);  // sshd children running as a test user read the authorized keys
  std::filesystem::create_directories(dir_->path() + "/authorized_keys");
  chmod((dir_->path() + "/authorized_keys").c_str(), 0755);
  for (const auto& t : opts_.hostKeyTypes) {
    KeyInfo k = opts_.freshHostKeys ? makeKey(dir_->path(), t) : shared().get(t, {});
    std::string p = copyKey(k, dir_->path(), "ssh_host_" + t + "_key");
    KeyInfo mine = k;
    mine.privPath = p;
    mine.pubPath = p + ".pub";
    hostKeys_.push_back(mine);
  }
  for (const auto& u : users()) writeFile(dir_->path() + "/authorized_keys/" + u, "", 0644);
}

SshdFixture::~SshdFixture() { stop(); }

const KeyInfo& SshdFixture::hostKey(const std::string& type) const {
  for (const auto& k : hostKeys_)
    if (k.type == type) return k;
  throw std::runtime_error("fixture has no host key of type " + type);
}

void SshdFixture::writeConfig() {
  std::ostringstream c;
  c << "Port " << port_ << "\n";
  c << "ListenAddress 127.0.0.1\n";
  if (opts_.ipv6) c << "ListenAddress ::1\n";
  c << "AddressFamily any\n";
  for (const auto& k : hostKeys_) c << "HostKey " << k.privPath << "\n";
  c << "PidFile " << dir_->path() << "/sshd.pid\n";
  c << "AuthorizedKeysFile " << dir_->path() << "/authorized_keys/%u"
    << (opts_.homeAuthorizedKeys ? " .ssh/authorized_keys" : "") << "\n";
  // the fixture's files live in a temp folder owned by whoever runs the tests
  c << "StrictModes no\n";
  bool root = geteuid() == 0;
  c << "UsePAM " << (root && opts_.keyboardInteractive ? "yes" : "no") << "\n";
  c << "PubkeyAuthentication " << (opts_.pubkey ? "yes" : "no") << "\n";
  const std::string noneUser = opts_.emptyPasswordUserByNone ? emptyPasswordUser() : std::string();
  if (opts_.emptyPasswordUserByNone && noneUser.empty())
    throw std::runtime_error("the password-less test user needs root and scripts/setup");
  const bool byNone = !noneUser.empty();
  c << "PasswordAuthentication " << (opts_.password || byNone ? "yes" : "no") << "\n";
  c << "KbdInteractiveAuthentication " << (opts_.keyboardInteractive ? "yes" : "no") << "\n";
  c << "PermitEmptyPasswords " << (opts_.permitEmptyPasswords || byNone ? "yes" : "no") << "\n";
  c << "PermitRootLogin no\n";
  c << "AllowTcpForwarding yes\n";
  c << "UseDNS no\n";
  c << "PrintMotd no\n";
  c << "PrintLastLog no\n";
  c << "MaxStartups 200\n";
  c << "MaxSessions 100\n";
  c << "MaxAuthTries 20\n";
  c << "LoginGraceTime 60\n";
  if (opts_.defaultAcceptEnv) c << "AcceptEnv LANG LC_* VL_*\n";
  c << "Subsystem sftp internal-sftp\n";
  c << "LogLevel " << opts_.logLevel << "\n";
  c << "AllowUsers";
  for (const auto& u : users()) c << " " << u;
  for (const auto& u : opts_.moreUsers) c << " " << u;
  if (byNone) c << " " << noneUser;
  c << "\n";
  for (const auto& l : opts_.extra) c << l << "\n";
  // sshd takes the rest of the line as the command, quotes and all
  for (const auto& [user, command] : opts_.forcedCommands)
    c << "Match User " << user << "\n  ForceCommand " << command << "\n";
  config_ = dir_->path() + "/sshd_config";
  writeFile(config_, c.str(), 0644);
}

void SshdFixture::cleanStale() {
  // pid files are named sshd-<test pid>-<n>.pid; a dead test pid means an interrupted run
  std::string rd = runDir();
  DIR* d = opendir(rd.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind("sshd-", 0) != 0 || n.size() < 5 || n.substr(n.size() - 4) != ".pid") continue;
    pid_t owner = pid_t(atoi(n.c_str() + 5));
    if (owner <= 0 || pidAlive(owner)) continue;
    std::string path = rd + "/" + n;
    pid_t p = pid_t(atoi(readFile(path).c_str()));
    if (p > 0) {
      std::string cmd = readFile("/proc/" + std::to_string(p) + "/cmdline");
      if (cmd.find("sshd") != std::string::npos) kill(p, SIGTERM);
    }
    unlink(path.c_str());
  }
  closedir(d);
}

void SshdFixture::start() {
  if (running()) return;
  cleanStale();
  if (geteuid() == 0) mkdir("/run/sshd", 0755);  // sshd's privilege separation folder
  logPath_ = dir_->path() + "/sshd.log";
  std::string lastLog;
  const bool fixed = opts_.port > 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    port_ = fixed ? opts_.port : freePort(opts_.ipv6);
    writeConfig();
    RunResult t = run({kSshd, "-t", "-f", config_});
    if (t.status != 0) throw std::runtime_error("sshd rejects its config: " + t.err + t.out);
    unlink(logPath_.c_str());
    pid_ = spawn({kSshd, "-D", "-f", config_, "-E", logPath_});
    if (pid_ < 0) throw std::runtime_error("cannot start sshd");
    pidRecord_ = runDir() + "/sshd-" + std::to_string(getpid()) + "-" + std::to_string(g_serial++) + ".pid";
    writeFile(pidRecord_, std::to_string(pid_) + "\n", 0644);
    std::string want4 = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
    std::string want6b = "Server listening on ::1 port " + std::to_string(port_) + ".";
    bool up = false;
    waitUntil([&] {
      std::string l = readFile(logPath_);
      up = l.find(want4) != std::string::npos && (!opts_.ipv6 || l.find(want6b) != std::string::npos);
      return up || !alive(pid_);
    });
    if (up) return;
    lastLog = readFile(logPath_);
    terminate(pid_);
    pid_ = -1;
    unlink(pidRecord_.c_str());
    // another process took the port between our check and sshd's bind: try a new one
    if (fixed || lastLog.find("Address already in use") == std::string::npos) break;
  }
  throw std::runtime_error("sshd did not start:\n" + lastLog);
}

bool SshdFixture::running() { return pid_ > 0 && alive(pid_); }

void SshdFixture::stop() {
  if (pid_ > 0) {
    terminate(pid_);
    pid_ = -1;
  }
  if (!pidRecord_.empty()) {
    unlink(pidRecord_.c_str());
    pidRecord_.clear();
  }
}

std::string SshdFixture::log() const { return logPath_.empty() ? std::string() : readFile(logPath_); }

bool SshdFixture::waitForLog(const std::string& needle, int timeoutMs) const {
  return waitUntil([&] { return log().find(needle) != std::string::npos; }, std::chrono::milliseconds(timeoutMs));
}

KeyInfo SshdFixture::makeUserKey(const std::string& type, const UserKeyOptions& o) {
  KeyInfo k = shared().get(type, o);
  // a private copy so that tests may chmod or delete it freely
  static std::atomic<int> n{0};
  std::string p = copyKey(k, dir_->path(), "id_" + type + "_" + std::to_string(n++));
  k.privPath = p;
  k.pubPath = p + ".pub";
  return k;
}

void SshdFixture::authorize(const std::string& user, const KeyInfo& key) { authorizeLine(user, key.pubLine()); }

void SshdFixture::authorizeLine(const std::string& user, const std::string& pubLine) {
  std::string path = dir_->path() + "/authorized_keys/" + user;
  writeFile(path, readFile(path) + pubLine + "\n", 0644);
}

std::string SshdFixture::knownHostsFile(const std::string& type) const {
  const KeyInfo& k = hostKey(type);
  std::string p = dir_->path() + "/known_hosts_" + type;
  std::string ps = std::to_string(port_);
  writeFile(p, "[127.0.0.1]:" + ps + " " + k.pubLine() + "\n[::1]:" + ps + " " + k.pubLine() + "\n", 0644);
  return p;
}

std::vector<std::string> SshdFixture::sshArgv(const std::string& user, const KeyInfo& key,
                                              const std::string& hostKeyType, const std::string& host) const {
  return {"ssh", "-F", "/dev/null",
          "-o", "BatchMode=yes",
          "-o", "StrictHostKeyChecking=yes",
          "-o", "UserKnownHostsFile=" + knownHostsFile(hostKeyType),
          "-o", "GlobalKnownHostsFile=/dev/null",
          "-o", "IdentitiesOnly=yes",
          "-o", "IdentityAgent=none",
          "-i", key.privPath,
          "-p", std::to_string(port_),
          "-l", user,
          host};
}

RunResult SshdFixture::sshClient(const std::string& user, const KeyInfo& key,
                                 const std::vector<std::string>& command, const std::string& hostKeyType,
                                 const std::string& host) const {
  std::vector<std::string> argv = sshArgv(user, key, hostKeyType, host);
  argv.insert(argv.end(), command.begin(), command.end());
  return run(argv);
}

}  // namespace vltest

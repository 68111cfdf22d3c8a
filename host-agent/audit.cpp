// "audit": the SSH server's sign-in settings, its exposure, the tailnet client,
// automatic updates and the modes of the user's sensitive files. Also the sshd
// settings reader and the permission table that the health fixes use.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "checks.h"
#include "commands.h"
#include "envfile.h"
#include "file_read.h"
#include "json.h"
#include "paths.h"
#include "programs.h"
#include "reply.h"
#include "system.h"
#include "text.h"
#include "updates.h"

namespace vlhost {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// sshd_config.d/*.conf in byte order of their names.
std::vector<std::string> dropIns() {
  std::vector<std::string> names;
  std::string dir = sysPath("/etc/ssh/sshd_config.d");
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() >= 5 && n.compare(n.size() - 5, 5, ".conf") == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (auto& n : names) n = dir + "/" + n;
  return names;
}

Check sshPasswordCheck() {
  const std::string t = "Password sign-in";
  std::string v = sshdSetting("PasswordAuthentication");
  // unset in files that could all be read: sshd's own default, which lets passwords in
  if (v.empty() && sshdSettingsReadable()) v = "yes";
  if (v == "no") return {"ssh_password", t, "ok", "Off. Only keys or Tailscale can sign in."};
  if (v == "yes") return {"ssh_password", t, "warn", "On. Passwords can be guessed. Keys are safer."};
  return {"ssh_password", t, "unknown", "Not set explicitly, or the settings file is not readable."};
}

Check sshRootCheck() {
  const std::string t = "Root sign-in over SSH";
  std::string v = sshdSetting("PermitRootLogin");
  if (v.empty() && sshdSettingsReadable()) v = "prohibit-password";  // sshd's own default
  if (v == "no") return {"ssh_root", t, "ok", "Off."};
  if (v == "yes") return {"ssh_root", t, "warn", "On, including by password."};
  if (v == "without-password" || v == "prohibit-password") return {"ssh_root", t, "ok", "Keys only."};
  return {"ssh_root", t, "unknown", "Not set explicitly, or the settings file is not readable."};
}

Check sshExposureCheck() {
  const std::string t = "SSH reachable from the internet";
  auto text = runStdout("ss", {"-tlnH"}, std::chrono::seconds(10));
  if (!text) return {"ssh_exposure", t, "unknown", "Could not list listening ports."};
  std::string sshPort = sshdSetting("Port");
  std::vector<std::string> open;
  size_t pos = 0;
  while (pos <= text->size()) {
    size_t nl = text->find('\n', pos);
    if (nl == std::string::npos) nl = text->size();
    auto f = fieldsOf(std::string_view(*text).substr(pos, nl - pos));
    pos = nl + 1;
    if (f.size() < 4) continue;
    const std::string& local = f[3];
    size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    std::string host = local.substr(0, colon), port = local.substr(colon + 1);
    if (host != "0.0.0.0" && host != "*" && host != "[::]") continue;
    if (port == "22" || (!sshPort.empty() && port == sshPort)) open.push_back(local);
  }
  if (!open.empty())
    return {"ssh_exposure", t, "warn",
            "SSH is listening on every network (" + joinList(open, ", ") +
                "). A firewall may still block it: this check cannot see firewall rules."};
  return {"ssh_exposure", t, "ok", "SSH is not listening on every network."};
}

Check tailscaleCheck() {
  if (!programPath("tailscale").empty()) return {"tailscale", "Tailscale", "ok", "Installed."};
  return {"tailscale", "Tailscale", "unknown", "Not found for this user."};
}

Check updatesCheck() {
  const std::string t = "Automatic security updates";
  // an apt system without the unattended-upgrades program: nothing runs the updates
  struct stat st;
  if (::stat(sysPath("/usr/bin/apt-get").c_str(), &st) == 0 && ::stat(sysPath(kUnattendedUpgrade).c_str(), &st) != 0)
    return {"updates", t, "warn", "Not installed."};
  auto text = readFile(sysPath("/etc/apt/apt.conf.d/20auto-upgrades"));
  if (!text) return {"updates", t, "unknown", "Could not tell on this system."};
  if (text->find("Unattended-Upgrade \"1\"") != std::string::npos) return {"updates", t, "ok", "On."};
  return {"updates", t, "warn", "Installed but switched off."};
}

std::string octal(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%o", v);
  return buf;
}

}  // namespace

std::string sshdSetting(const std::string& keyword) {
  auto files = dropIns();
  files.push_back(sysPath("/etc/ssh/sshd_config"));
  for (const auto& file : files) {
    for (const auto& line : readLines(file)) {
      auto f = fieldsOf(line);
      if (f.empty()) continue;
      // A Match block's settings hold only for some connections; what follows
      // it in the file belongs to the block, so it never answers for everyone.
      if (equalFold(f[0], "Match")) break;
      if (f.size() >= 2 && equalFold(f[0], keyword)) return lowerAscii(f[1]);
    }
  }
  return "";
}

bool sshdSettingsReadable() {
  auto files = dropIns();
  files.push_back(sysPath("/etc/ssh/sshd_config"));
  for (const auto& file : files)
    if (!readFile(file)) return false;
  return true;
}

const std::vector<PermEntry>& permTable() {
  static const std::vector<PermEntry> table = {
      {"perm_ssh", "SSH folder", [] { return joinPath(homeDir(), ".ssh"); }, 0700, true},
      {"perm_keys", "Allowed keys file", [] { return authorizedKeysPath(); }, 0600, false},
      {"perm_env", "Stored agent credentials", [] { return envPath(); }, 0600, false},
      {"perm_claude", "Claude sign-in file", [] { return joinPath(homeDir(), ".claude/.credentials.json"); }, 0600,
       false},
      {"perm_codex", "Codex sign-in file", [] { return joinPath(homeDir(), ".codex/auth.json"); }, 0600, false},
  };
  return table;
}

const PermEntry* permLookup(const std::string& id) {
  for (const auto& e : permTable())
    if (e.id == id) return &e;
  return nullptr;
}

Check modeCheck(const std::string& id, const std::string& title, const std::string& path, mode_t wanted) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {id, title, "ok", "Not present."};
  unsigned perm = st.st_mode & 0777;
  if ((perm & ~wanted) == 0) return {id, title, "ok", "Only your account can read it."};
  return {id, title, "warn", "Readable by others (" + octal(perm) + "). Should be " + octal(wanted & 0777) + "."};
}

std::optional<std::string> fixPermission(const PermEntry& e) {
  const std::string nothing = "nothing to fix there";
  std::string path = e.path();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return nothing;
  // Opened without following a link, so a link swapped in after the look above
  // is refused rather than changing the file it points at.
  int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (e.folder ? O_DIRECTORY : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP || err == ENOENT) return nothing;
    return pathError("open", path, err);
  }
  std::optional<std::string> result;
  if (::fchmod(fd, e.wanted) != 0) result = pathError("chmod", path, errno);
  ::close(fd);
  return result;
}

std::vector<Check> auditChecks() {
  std::vector<Check> cs = {sshPasswordCheck(), sshRootCheck(), sshExposureCheck(), tailscaleCheck(), updatesCheck()};
  for (const auto& e : permTable()) cs.push_back(modeCheck(e.id, e.title, e.path(), e.wanted));
  return cs;
}

Json audit() { return Json(Map{{"checks", toJson(auditChecks())}, {"ok", true}}); }

int runAudit(const Args&) {
  out(audit());
  return 0;
}

}  // namespace vlhost

#include "updates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include <re2/re2.h>

#include "file_read.h"
#include "https.h"
#include "json.h"
#include "paths.h"
#include "programs.h"
#include "system.h"
#include "text.h"

namespace vlhost {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<int64_t> mtimeOf(const std::string& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

std::string stripQuotes(std::string v) {
  if (!v.empty() && v.front() == '"') v.erase(0, 1);
  if (!v.empty() && v.back() == '"') v.pop_back();
  return v;
}

std::vector<std::string> fields(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

std::string envOr(const char* name, const char* def) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}

// Keeps a key file path to the two folders apt uses for keys: no "..", no
// doubled slashes and no linked folder on the way.
bool safeKeyPath(const std::string& path) {
  if (path.find("/../") != std::string::npos || path.find("//") != std::string::npos ||
      path.find("/./") != std::string::npos)
    return false;
  for (const char* dir : {"/etc/apt/keyrings/", "/usr/share/keyrings/"}) {
    std::string d = dir;
    if (path.compare(0, d.size(), d) != 0) continue;
    if (path.find('/', d.size()) != std::string::npos) return false;  // only files right in the folder
    struct stat st;
    std::string parent = sysPath(d.substr(0, d.size() - 1));
    if (::lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // and no linked parent higher up
    for (std::string up = d.substr(0, d.size() - 1); !up.empty(); up = up.substr(0, up.rfind('/'))) {
      if (::lstat(sysPath(up).c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
      if (up.rfind('/') == 0) break;
    }
    return true;
  }
  return false;
}

}  // namespace

Json Distro::toJson() const {
  Json j;
  j["id"] = id;
  j["name"] = name;
  j["version"] = version;
  j["manager"] = manager;
  return j;
}

Json Updates::toJson() const {
  Json j;
  j["covered"] = covered;
  j["total"] = total;
  j["security"] = security;
  j["names"] = names;
  j["checked"] = checked;
  j["restart"] = restart;
  j["auto"] = autoUpdates;
  if (unverified)
    j["unverified"] = *unverified;
  else
    j["unverified"] = nullptr;
  return j;
}

Distro readDistro() {
  Distro d;
  for (const auto& line : readLines(sysPath("/etc/os-release"))) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = stripQuotes(line.substr(eq + 1));
    if (key == "ID") d.id = value;
    else if (key == "PRETTY_NAME") d.name = value;
    else if (key == "VERSION_ID") d.version = value;
  }
  if (exists(sysPath("/usr/bin/apt-get"))) {
    d.manager = "apt";
  } else if (exists(sysPath("/usr/bin/dnf"))) {
    d.manager = "dnf";
  } else if (exists(sysPath("/usr/bin/sw_vers"))) {
    d.id = "macos";
    d.name = "macOS";
    d.manager = "brew";
  }
  return d;
}

int64_t aptChecked() {
  std::optional<int64_t> newest;
  for (const std::string& p : {sysPath("/var/lib/apt/periodic/update-success-stamp"),
                               joinPath(vlhostDir(), "apt-checked"), sysPath("/var/lib/apt/lists")}) {
    auto t = mtimeOf(p);
    if (t && (!newest || *t > *newest)) newest = t;
  }
  return newest.value_or(kZeroTimeUnix);
}

void noteUnverified(const std::string& output) {
  static const RE2 bad("(?i)(NO_PUBKEY|EXPKEYSIG|couldn't be verified|is not signed).*");
  static const RE2 host("https?://([a-z0-9.-]+)");
  std::set<std::string> hosts;
  for (const auto& line : splitLines(output)) {
    if (!RE2::PartialMatch(line, bad)) continue;
    std::string h;
    if (RE2::PartialMatch(line, host, &h)) hosts.insert(h);
  }
  std::string text;
  for (const auto& h : hosts) text += (text.empty() ? "" : "\n") + h;
  if (!makeDirs(vlhostDir())) return;
  std::string path = joinPath(vlhostDir(), "apt-unverified");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ssize_t w = ::write(fd, text.data(), text.size());
  (void)w;
  ::close(fd);
}

std::vector<std::string> readUnverified() {
  std::vector<std::string> out;
  for (const auto& l : readLines(joinPath(vlhostDir(), "apt-unverified"))) {
    std::string t = trim(l);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

Updates systemUpdates(const Distro& d) {
  Updates u;
  if (d.manager == "apt") {
    u.covered = true;
    int64_t t = aptChecked();
    if (nowUnix() - t > 3600) {
      RunResult probe = quiet("", seconds(5), "sudo", {"-n", "true"});
      if (!probe.error) {
        RunResult up = quiet("", seconds(120), "sudo", {"-n", "apt-get", "update", "-qq"});
        noteUnverified(up.output);
        static const RE2 bad("(?i)(NO_PUBKEY|EXPKEYSIG|couldn't be verified|is not signed).*");
        if (!up.error || RE2::PartialMatch(up.output, bad)) {
          t = nowUnix();
          if (makeDirs(vlhostDir())) {
            std::string mark = joinPath(vlhostDir(), "apt-checked");
            int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
              struct timespec ts[2] = {{t, 0}, {t, 0}};
              ::futimens(fd, ts);
              ::close(fd);
            }
          }
        }
      }
    }
    u.checked = t;
    RunResult sim = quiet("", seconds(60), "apt-get", {"-s", "-o", "Debug::NoLocking=1", "upgrade", "--with-new-pkgs"});
    for (const auto& line : splitLines(sim.output)) {
      if (line.compare(0, 5, "Inst ") != 0) continue;
      ++u.total;
      if (line.find("-security") != std::string::npos) ++u.security;
      auto f = fields(line);
      if (u.names.size() < 40 && f.size() >= 2) u.names.push_back(f[1]);
    }
    u.unverified = readUnverified();
    u.restart = exists(sysPath("/var/run/reboot-required"));
    // without the unattended-upgrades program nothing runs the updates, whatever the setting
    if (!exists(sysPath(kUnattendedUpgrade)))
      u.autoUpdates = "missing";
    else if (auto text = readFile(sysPath("/etc/apt/apt.conf.d/20auto-upgrades")))
      u.autoUpdates = text->find("Unattended-Upgrade \"1\"") != std::string::npos ? "on" : "off";
  } else if (d.manager == "dnf") {
    u.covered = true;
    RunResult cu = quiet("", seconds(60), "dnf", {"-q", "check-update"});
    for (const auto& line : splitLines(cu.output)) {
      if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
      auto f = fields(line);
      if (f.size() != 3) continue;
      ++u.total;
      if (u.names.size() < 40) u.names.push_back(f[0]);
    }
    RunResult sec = quiet("", seconds(60), "dnf", {"-q", "updateinfo", "list", "--security"});
    if (!sec.output.empty()) u.security = static_cast<int>(splitLines(sec.output).size());
    u.restart = quiet("", seconds(30), "needs-restarting", {"-r"}).error.has_value();
    u.autoUpdates = quiet("", seconds(5), "systemctl", {"is-enabled", "dnf-automatic.timer"}).output == "enabled" ? "on" : "off";
  }
  return u;
}

std::string ghKeyringUrl() {
  return envOr("VLHOST_GH_KEYRING_URL", "https://cli.github.com/packages/githubcli-archive-keyring.gpg");
}

std::vector<std::string> ghKeyFingerprints() {
  std::string list = envOr("VLHOST_GH_KEY_FPRS", "2C6106201985B60E6C7AC87323F3D4EA75716059");
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string f; std::getline(in, f, ',');) {
    std::string t = trim(f);
    for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

std::optional<std::string> renewGitHubCLIKey() {
  auto source = readFile(sysPath("/etc/apt/sources.list.d/github-cli.list"));
  if (!source) return std::string("the GitHub CLI source is not set up the usual way");
  static const RE2 keyFile(R"(signed-by=(/[^\s\]]+\.gpg))");
  std::string keyPath;
  if (!RE2::PartialMatch(*source, keyFile, &keyPath) || !safeKeyPath(keyPath))
    return std::string("the GitHub CLI source does not name a key file in the usual place");

  std::string url = ghKeyringUrl();
  HttpResponse resp;
  if (auto err = httpsGet(url, seconds(20), 65536, resp)) return *err;
  if (resp.status != 200 || resp.body.size() < 100) return "could not download the key from " + urlHost(url);

  char tmpl[] = "/tmp/ghkey-XXXXXX.gpg";
  int fd = ::mkstemps(tmpl, 4);
  if (fd < 0) return std::string(std::strerror(errno));
  struct Remove {
    std::string p;
    ~Remove() { ::unlink(p.c_str()); }
  } remove{tmpl};
  ssize_t w = ::write(fd, resp.body.data(), resp.body.size());
  ::close(fd);
  if (w != static_cast<ssize_t>(resp.body.size())) return std::string("could not write the downloaded key");

  // Every primary key in the file must be one of the pinned ones, and there must be one.
  RunResult show = quiet("", seconds(20), "gpg", {"--show-keys", "--with-colons", tmpl});
  std::string colons = show.output;
  for (auto& c : colons) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto pinned = ghKeyFingerprints();
  int primaries = 0;
  bool allPinned = true, expectFpr = false;
  for (const auto& line : splitLines(colons)) {
    if (line.compare(0, 4, "PUB:") == 0) {
      ++primaries;
      expectFpr = true;
      continue;
    }
    if (line.compare(0, 4, "SUB:") == 0 || line.compare(0, 4, "SSB:") == 0 || line.compare(0, 4, "SEC:") == 0) {
      if (line.compare(0, 4, "SEC:") == 0) allPinned = false;
      expectFpr = false;
      continue;
    }
    if (expectFpr && line.compare(0, 4, "FPR:") == 0) {
      expectFpr = false;
      std::vector<std::string> parts;
      std::istringstream in(line);
      for (std::string p; std::getline(in, p, ':');) parts.push_back(p);
      std::string fpr = parts.size() > 9 ? parts[9] : "";
      if (std::find(pinned.begin(), pinned.end(), fpr) == pinned.end()) allPinned = false;
    }
  }
  if (primaries == 0 || !allPinned) return std::string("the downloaded key is not GitHub's; nothing was changed");

  RunResult tee = runWithInput("sudo", {"-n", "tee", keyPath}, resp.body);
  if (tee.error) return "this needs the server's admin password: " + lastLines(tee.output, 2);
  RunResult up = quiet("", seconds(120), "sudo", {"-n", "apt-get", "update", "-qq"});
  if (!up.error) noteUnverified(up.output);
  return std::nullopt;
}

}  // namespace vlhost

#include "slowchecks.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <re2/re2.h>

#include "agent_state.h"
#include "cache.h"
#include "https.h"
#include "json.h"
#include "linereader.h"
#include "paths.h"
#include "programs.h"
#include "system.h"
#include "vlproc/child.h"

namespace vlhost {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr int64_t kFreshAge = 6 * 3600;
constexpr int64_t kShownAge = 30 * 86400;
constexpr int64_t kMarkerAge = 180;

Check placeholder() {
  return {"leaked_keys", "Keys written into files", "unknown", "Checking now. Look again in a minute."};
}

std::string markerPath() { return joinPath(joinPath(vlhostDir(), "cache"), "slow-checks.running"); }

std::optional<std::vector<Check>> cachedChecks(int64_t maxAge) {
  Json j;
  if (!readCache("slow-checks", maxAge, j)) return std::nullopt;
  if (!j.contains("checks") || !j["checks"].is_array()) return std::nullopt;
  std::vector<Check> out;
  try {
    for (const auto& c : j["checks"])
      out.push_back({c.at("id").get<std::string>(), c.at("title").get<std::string>(), c.at("status").get<std::string>(),
                     c.at("detail").get<std::string>()});
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

std::string format(const std::string& pattern, const std::string& value) {
  std::string out = pattern;
  size_t p = out.find("%d");
  if (p == std::string::npos) p = out.find("%s");
  if (p != std::string::npos) out.replace(p, 2, value);
  return out;
}

// ---- keys written into files --------------------------------------------------------

const std::set<std::string> kScanExtensions = {".sh",   ".py",  ".js",  ".mjs",  ".ts",  ".json", ".yml", ".yaml",
                                               ".toml", ".md",  ".txt", ".cfg",  ".ini", ".conf", ""};
const std::set<std::string> kSkipDirs = {"node_modules", ".git",   "venv",        ".venv",  "dist",   "build",  ".cache",
                                         ".npm",         ".nvm",   "go",          ".cargo", ".rustup", ".local", "__pycache__",
                                         ".next",        "target", ".vlhost",     ".claude", ".codex", ".ssh",   "snap"};

std::string extensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

bool skippedFileName(const std::string& name) {
  return name.rfind(".env", 0) == 0 || name == ".secrets.env" || name == ".secrets" ||
         (name.size() >= 5 && name.compare(name.size() - 5, 5, ".lock") == 0) || name == "package-lock.json" ||
         name.find(".bak") != std::string::npos;
}

struct KeyScan {
  std::string home;
  SteadyClock::time_point deadline;
  int read = 0;
  std::vector<std::string> found;

  bool outOfBudget() const { return SteadyClock::now() > deadline || read > 30000; }

  void walk(const std::string& dir, const std::string& rel) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      if (outOfBudget()) return;
      std::string path = joinPath(dir, name);
      std::string relPath = rel.empty() ? name : rel + "/" + name;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (kSkipDirs.count(name) || name[0] == '.') continue;
        // at most five levels of folders below home
        if (std::count(relPath.begin(), relPath.end(), '/') + 1 > 5) continue;
        walk(path, relPath);
        continue;
      }
      if (skippedFileName(name)) continue;
      if (!kScanExtensions.count(extensionOf(name)) || !S_ISREG(st.st_mode)) continue;
      if (st.st_size < 1 || st.st_size > (1 << 20)) continue;
      ++read;
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) continue;
      std::string data(static_cast<size_t>(st.st_size), '\0');
      ssize_t got = 0, n;
      while (got < static_cast<ssize_t>(data.size()) && (n = ::read(fd, data.data() + got, data.size() - got)) > 0) got += n;
      ::close(fd);
      data.resize(static_cast<size_t>(got));
      if (lineHasKey(data)) found.push_back(relPath);
    }
  }
};

// ---- certificates ----------------------------------------------------------------------

// Days left on the first certificate the site presents, or nullopt when it
// cannot be reached within the limit.
std::optional<long long> certificateDaysLeft(const std::string& site, std::chrono::milliseconds limit) {
  auto deadline = SteadyClock::now() + limit;
  auto addrs = resolveHost(site, limit);
  if (addrs.empty()) return std::nullopt;
  int fd = -1;
  for (const auto& a : addrs) {
    sockaddr_storage ss{};
    socklen_t sl;
    int family;
    if (inet_pton(AF_INET, a.c_str(), &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
      reinterpret_cast<sockaddr_in*>(&ss)->sin_family = AF_INET;
      reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(443);
      sl = sizeof(sockaddr_in);
      family = AF_INET;
    } else if (inet_pton(AF_INET6, a.c_str(), &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr) == 1) {
      reinterpret_cast<sockaddr_in6*>(&ss)->sin6_family = AF_INET6;
      reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(443);
      sl = sizeof(sockaddr_in6);
      family = AF_INET6;
    } else {
      continue;
    }
    fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    if (connect(fd, reinterpret_cast<sockaddr*>(&ss), sl) != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count());
      int soerr = 0;
      socklen_t len = sizeof soerr;
      if (left <= 0 || poll(&p, 1, left) <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr) {
        close(fd);
        fd = -1;
        continue;
      }
    }
    break;
  }
  if (fd < 0) return std::nullopt;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
  std::optional<long long> days;
  if (ssl) {
    // no verification: an expired certificate must still be read
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    SSL_set_tlsext_host_name(ssl, site.c_str());
    SSL_set_fd(ssl, fd);
    for (;;) {
      int rc = SSL_connect(ssl);
      if (rc == 1) {
        if (X509* cert = SSL_get1_peer_certificate(ssl)) {
          int pday = 0, psec = 0;
          if (ASN1_TIME_diff(&pday, &psec, nullptr, X509_get0_notAfter(cert))) {
            long long secsLeft = static_cast<long long>(pday) * 86400 + psec;
            days = (secsLeft / 3600) / 24;
          }
          X509_free(cert);
        }
        break;
      }
      int e = SSL_get_error(ssl, rc);
      short ev = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count());
      pollfd p{fd, ev, 0};
      if (!ev || left <= 0 || poll(&p, 1, left) <= 0) break;
    }
    SSL_free(ssl);
  }
  if (ctx) SSL_CTX_free(ctx);
  close(fd);
  return days;
}

std::vector<std::string> sortedFiles(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    out.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace {
// All key patterns as one expression over raw bytes: none of them can match a
// line feed, so a search over a whole file finds exactly the lines that hold one.
const RE2& keyExpression() {
  static const RE2 re(
      R"re((?:sk-(ant-|proj-)?[A-Za-z0-9_-]{32,})|(?:gh[pousr]_[A-Za-z0-9]{36,})|(?:github_pat_[A-Za-z0-9_]{60,})|)re"
      R"re((?:AKIA[A-Z0-9]{16})|(?:xox[baprs]-[A-Za-z0-9-]{20,})|(?:AIza[A-Za-z0-9_-]{35})|)re"
      R"re((?:(sk|rk)_live_[A-Za-z0-9]{20,})|(?:-----BEGIN (RSA |EC |OPENSSH |DSA )?PRIVATE KEY-----)|)re"
      R"re((?i:(api[_-]?key|secret|token)['"]?[ \t]*[:=][ \t]*['"][A-Za-z0-9_-]{32,}['"]))re",
      RE2::Latin1);
  return re;
}
}  // namespace

bool lineHasKey(std::string_view line) { return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), keyExpression()); }

Check leakedKeys() {
  KeyScan scan;
  scan.home = homeDir();
  scan.deadline = SteadyClock::now() + seconds(10);
  if (!scan.home.empty()) scan.walk(scan.home, "");
  if (!scan.found.empty()) {
    std::string detail = format("%d file(s) have API or private keys written in them: ", std::to_string(scan.found.size())) +
                         joinList(cutList(scan.found, 6), ", ") +
                         ". Keys belong in ~/.secrets.env, and any that may have been shared or committed should be replaced.";
    return {"leaked_keys", "Keys written into files", "warn", detail};
  }
  return {"leaked_keys", "Keys written into files", "ok",
          format("None found in %d scripts and project files.", std::to_string(scan.read))};
}

std::optional<Check> certificates() {
  std::string dir = sysPath("/etc/letsencrypt/renewal");
  std::vector<std::string> sites;
  for (const auto& f : sortedFiles(dir))
    if (f.size() > 5 && f.compare(f.size() - 5, 5, ".conf") == 0) sites.push_back(f.substr(0, f.size() - 5));
  if (sites.empty()) return std::nullopt;
  auto deadline = SteadyClock::now() + seconds(15);
  std::vector<std::string> soon, unreachable;
  int tried = 0;
  for (size_t i = 0; i < sites.size() && i < 20; ++i) {
    if (SteadyClock::now() > deadline) break;
    ++tried;
    auto days = certificateDaysLeft(sites[i], seconds(4));
    if (!days) {
      unreachable.push_back(sites[i]);
    } else if (*days < 14) {
      soon.push_back(sites[i] + " (" + std::to_string(*days) + " days)");
    }
  }
  if (!soon.empty())
    return Check{"srv_certs", "Website certificates", "warn",
                 "Running out soon: " + joinList(soon, ", ") + ". Browsers show a warning once they do."};
  int read = tried - static_cast<int>(unreachable.size());
  if (read > 0)
    return Check{"srv_certs", "Website certificates", "ok",
                 format("%d checked, none run out in the next two weeks.", std::to_string(read))};
  return Check{"srv_certs", "Website certificates", "unknown",
               "Could not reach " + joinList(cutList(unreachable, 4), ", ") + " to check."};
}

std::optional<Check> localPackages() {
  if (programPath("npm").empty()) return std::nullopt;
  struct statvfs vfs;
  if (::statvfs(sysPath("/").c_str(), &vfs) == 0 &&
      static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < (1ULL << 30))
    return Check{"local_deps", "Packages in projects not on GitHub", "unknown", "Skipped while the disk is nearly full."};

  std::string home = homeDir();
  std::vector<std::string> locks;
  std::set<std::string> seen;
  auto add = [&](const std::string& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && seen.insert(p).second) locks.push_back(p);
  };
  for (const auto& a : sortedFiles(home))
    if (isDir(joinPath(home, a))) add(joinPath(joinPath(home, a), "package-lock.json"));
  for (const auto& a : sortedFiles(home)) {
    std::string da = joinPath(home, a);
    if (!isDir(da)) continue;
    for (const auto& b : sortedFiles(da))
      if (isDir(joinPath(da, b))) add(joinPath(joinPath(da, b), "package-lock.json"));
  }
  for (const auto& g : gitDirs(home)) {
    std::string project = g.substr(0, g.rfind('/'));
    if (project.substr(0, project.rfind('/')) == home) continue;
    add(joinPath(project, "package-lock.json"));
    for (const auto& b : sortedFiles(project))
      if (isDir(joinPath(project, b))) add(joinPath(joinPath(project, b), "package-lock.json"));
  }

  auto deadline = SteadyClock::now() + seconds(40);
  int audits = 0;
  std::vector<std::string> findings;
  for (const auto& lock : locks) {
    if (SteadyClock::now() > deadline) break;
    std::string project = lock.substr(0, lock.rfind('/'));
    if (project.find("node_modules") != std::string::npos) continue;
    RunResult remotes = quiet(project, seconds(5), "git", {"remote", "-v"});
    if (remotes.output.find("github.com") != std::string::npos) continue;
    if (audits >= 12) break;
    RunResult a = quiet(project, seconds(25), "npm", {"audit", "--json", "--omit=dev"});
    ++audits;
    auto j = parseJson<nlohmann::json>(a.output);
    if (j.is_discarded() || !j.is_object()) continue;
    long long high = 0, critical = 0;
    try {
      const auto& v = j.at("metadata").at("vulnerabilities");
      if (v.contains("high") && v["high"].is_number()) high = v["high"].get<long long>();
      if (v.contains("critical") && v["critical"].is_number()) critical = v["critical"].get<long long>();
    } catch (const std::exception&) {
    }
    if (high + critical > 0) {
      std::string rel = project.size() > home.size() + 1 ? project.substr(home.size() + 1) : project;
      findings.push_back(rel + " (" + std::to_string(high + critical) + ")");
    }
  }
  if (audits == 0) return std::nullopt;
  if (!findings.empty())
    return Check{"local_deps", "Packages in projects not on GitHub", "warn",
                 "Serious known problems in: " + joinList(cutList(findings, 5), ", ") + "."};
  return Check{"local_deps", "Packages in projects not on GitHub", "ok",
               format("%d checked, no serious known problems.", std::to_string(audits))};
}

std::vector<Check> slowChecks(bool fresh) {
  if (!fresh)
    if (auto c = cachedChecks(kFreshAge)) return *c;
  startSlowRefresh();
  if (auto c = cachedChecks(kShownAge)) return *c;
  return {placeholder()};
}

void startSlowRefresh() {
  std::string marker = markerPath();
  struct stat st;
  if (::stat(marker.c_str(), &st) == 0 && nowUnix() - st.st_mtim.tv_sec < kMarkerAge) return;
  if (!makeDirs(joinPath(vlhostDir(), "cache"))) return;
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  int64_t now = nowUnix();
  struct timespec ts[2] = {{now, 0}, {now, 0}};
  ::futimens(fd, ts);
  ::close(fd);
  std::string self = selfExe();
  if (self.empty()) return;
  vl::proc::Spec spec;
  spec.path = self;
  spec.argv = {self, "health", "slow"};
  spec.in = spec.out = spec.err = vl::proc::Spec::Stream::nullDevice;
  spec.newSession = true;  // detached: it outlives this request
  try {
    vl::proc::Child::launch(spec).release();
  } catch (const vl::proc::LaunchError&) {
    // a refresh that cannot start is tried again once the marker has aged
  }
}

void runSlowChecks() {
#ifdef VLHOST_TEST_SEAMS
  // Tests hold the detached run here until they have read what a health request
  // shows meanwhile; a minute at most, so a forgotten file stops nothing for good.
  if (const char* go = std::getenv("VLHOST_TEST_SLOW_WAIT_FOR"); go && *go) {
    for (int i = 0; i < 6000 && ::access(go, F_OK) != 0; ++i) ::usleep(10000);
  }
#endif
  struct RemoveMarker {
    ~RemoveMarker() { ::unlink(markerPath().c_str()); }
  } remove;
  std::vector<Check> checks;
  checks.push_back(leakedKeys());
  if (auto c = certificates()) checks.push_back(*c);
  if (auto c = localPackages()) checks.push_back(*c);
  writeCache("slow-checks", Json(Map{{"at", nowUnix()}, {"checks", toJson(checks)}}));
}

}  // namespace vlhost

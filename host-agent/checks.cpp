// The server checks of "health status": exposure (listeners, firewall, Docker,
// brute-force protection), the intrusion baseline, failed services, disk space
// and agent CLI processes that still run a replaced executable.
#include "checks.h"
#include "atomic_write.h"
#include "file_read.h"
#include "json.h"
#include "paths.h"
#include "programs.h"
#include "system.h"
#include "text.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "vlproc/child.h"
#include "vlproc/run.h"

namespace vlhost {

// ---- helpers -------------------------------------------------------------------------

Json toJson(const Check& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["title"] = c.title;
  j["status"] = c.status;
  j["detail"] = c.detail;
  return j;
}

Json toJson(const std::vector<Check>& cs) {
  Json a = Json::array();
  for (const auto& c : cs) a.push_back(toJson(c));
  return a;
}

std::vector<std::string> cutList(const std::vector<std::string>& items, size_t max) {
  if (items.size() <= max) return items;
  std::vector<std::string> r(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(max));
  r.push_back("and " + std::to_string(items.size() - max) + " more");
  return r;
}

std::string joinList(const std::vector<std::string>& items, const std::string& sep) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) s += sep;
    s += items[i];
  }
  return s;
}

std::vector<std::string> fieldsOf(std::string_view line) {
  std::vector<std::string> f;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    size_t s = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > s) f.emplace_back(line.substr(s, i - s));
  }
  return f;
}


std::optional<std::string> runStdout(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) {
  vl::proc::Spec spec;
  spec.path = programPath(program);
  if (spec.path.empty()) return std::nullopt;
  spec.argv = {program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = vl::proc::Spec::Stream::nullDevice;
  spec.out = vl::proc::Spec::Stream::pipe;
  spec.err = vl::proc::Spec::Stream::nullDevice;
  // its own process group, so that the limit ends everything it started
  vl::proc::RunLimits limits;
  limits.limit = limit;
  limits.killGrace = std::chrono::milliseconds(0);
  try {
    vl::proc::Child child = vl::proc::Child::launch(spec);
    vl::proc::RunResult run = vl::proc::runBounded(child, "", limits);
    if (run.timedOut || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) return std::nullopt;
    return std::move(run.out);
  } catch (const vl::proc::LaunchError&) {
    return std::nullopt;
  }
}

// ---- exposure ----------------------------------------------------------------------------

namespace {
const std::vector<std::pair<std::string, std::string>>& knownPorts() {
  static const std::vector<std::pair<std::string, std::string>> t = {
      {"5432", "PostgreSQL"}, {"3306", "MySQL"},         {"6379", "Redis"},      {"27017", "MongoDB"},
      {"9200", "Elasticsearch"}, {"5984", "CouchDB"},   {"11211", "Memcached"}, {"8086", "InfluxDB"},
      {"2375", "Docker API"}, {"9000", "admin panel"},
  };
  return t;
}

const std::string* knownPortName(const std::string& port) {
  for (const auto& [p, n] : knownPorts())
    if (p == port) return &n;
  return nullptr;
}

int64_t portNumber(const std::string& p) {
  if (p.empty() || p.size() > 9) return 0;
  int64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The first quoted name after "users:((", as in users:(("nginx",pid=1,fd=6)).
std::string processName(const std::string& line) {
  size_t u = line.find("users:((");
  if (u == std::string::npos) return "";
  size_t q = line.find('"', u + 8);
  if (q == std::string::npos) return "";
  size_t e = line.find('"', q + 1);
  if (e == std::string::npos) return "";
  return line.substr(q + 1, e - q - 1);
}
}  // namespace

std::vector<Listener> publicListeners(std::optional<std::string>* error) {
  std::vector<Listener> ls;
  auto text = runStdout("ss", {"-tlnpH"}, std::chrono::seconds(10));
  if (!text) {
    if (error) *error = "ss could not be run";
    return ls;
  }
  std::set<std::string> seen;
  for (const auto& line : splitLines(*text)) {
    auto f = fieldsOf(line);
    if (f.size() < 4) continue;
    size_t colon = f[3].rfind(':');
    if (colon == std::string::npos) continue;
    std::string host = f[3].substr(0, colon), port = f[3].substr(colon + 1);
    if (host != "0.0.0.0" && host != "*" && host != "[::]") continue;
    if (!seen.insert(port).second) continue;
    ls.push_back({port, processName(line)});
  }
  std::stable_sort(ls.begin(), ls.end(),
                   [](const Listener& a, const Listener& b) { return portNumber(a.port) < portNumber(b.port); });
  return ls;
}

std::string firewallOn() {
  for (const auto& raw : readLines(sysPath("/etc/ufw/ufw.conf"))) {
    std::string line = trim(raw);
    if (!line.starts_with("ENABLED=")) continue;
    return lowerAscii(line).find("yes") != std::string::npos ? "on" : "off";
  }
  return "unknown";
}

std::vector<Check> firewallCheck() {
  std::vector<Check> cs;
  std::string fw = firewallOn();
  if (fw == "on")
    cs.push_back({"fw", "Firewall", "ok", "On (ufw)."});
  else if (fw == "off")
    cs.push_back({"fw", "Firewall", "warn",
                  "ufw is installed but switched off, so every open port below can be reached. Your hosting "
                  "company's firewall may still protect the server."});
  else
    cs.push_back({"fw", "Firewall", "unknown",
                  "No firewall found on the server itself. Your hosting company's firewall may still protect it."});

  const std::string t = "Open to the internet";
  std::optional<std::string> err;
  auto ls = publicListeners(&err);
  if (err) {
    cs.push_back({"net_open", t, "unknown", "Could not list listening ports."});
    return cs;
  }
  std::string sshPort = sshdSetting("Port");
  if (sshPort.empty()) sshPort = "22";
  std::vector<std::string> risky, other;
  for (const auto& l : ls) {
    if (l.port == sshPort || l.port == "80" || l.port == "443") continue;
    if (const std::string* name = knownPortName(l.port))
      risky.push_back(l.port + " (" + *name + ")");
    else
      other.push_back(l.process.empty() ? l.port : l.port + " (" + l.process + ")");
  }
  if (!risky.empty() && fw != "on") {
    cs.push_back({"net_open", t, "warn",
                  "Databases or admin ports listen on every network: " + joinList(risky, ", ") +
                      ". Anyone may be able to reach them."});
  } else if (!other.empty() && fw != "on") {
    cs.push_back({"net_open", t, "warn",
                  "These listen on every network and no firewall was found: " + joinList(cutList(other, 8), ", ") +
                      "."});
  } else if (risky.empty() && other.empty()) {
    cs.push_back({"net_open", t, "ok", "Only SSH and web ports listen on every network."});
  } else {
    std::vector<std::string> all = risky;
    all.insert(all.end(), other.begin(), other.end());
    cs.push_back(
        {"net_open", t, "ok", "Listening on every network, behind the firewall: " + joinList(cutList(all, 8), ", ") + "."});
  }
  return cs;
}

std::vector<Check> dockerChecks() {
  if (programPath("docker").empty()) return {};
  const std::string t = "Docker containers";
  auto ps = quiet("", std::chrono::seconds(10), "docker", {"ps", "--format", "{{.Names}}\t{{.Ports}}"});
  if (ps.error)
    return {{"docker", t, "unknown", "Docker is installed but not running, or this account cannot see its containers."}};
  std::vector<std::string> running, open;
  for (const auto& line : splitLines(ps.output)) {
    size_t tab = line.find('\t');
    std::string name = trim(line.substr(0, tab));
    std::string ports = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (name.empty()) continue;
    running.push_back(name);
    if (ports.find("0.0.0.0:") != std::string::npos || ports.find("[::]:") != std::string::npos)
      open.push_back(name);
  }
  if (running.empty()) return {{"docker", t, "ok", "None running."}};

  std::vector<std::string> args = {"inspect", "--format", "{{.Name}} {{.HostConfig.Privileged}}"};
  args.insert(args.end(), running.begin(), running.end());
  std::vector<std::string> privileged;
  auto in = quiet("", std::chrono::seconds(10), "docker", args);
  if (!in.error) {
    for (const auto& line : splitLines(in.output)) {
      std::string l = trim(line);
      if (!l.ends_with(" true")) continue;
      auto f = fieldsOf(l);
      if (f.empty()) continue;
      std::string n = f[0];
      if (n.starts_with("/")) n.erase(0, 1);
      privileged.push_back(n);
    }
  }
  if (!privileged.empty())
    return {{"docker", t, "warn", "Running with full admin rights over the server: " + joinList(privileged, ", ") + "."}};
  if (open.empty())
    return {{"docker", t, "ok",
             std::to_string(running.size()) + " running, none open to the internet or with full admin rights."}};
  return {{"docker", t, "warn",
           "Ports open to every network: " + joinList(cutList(open, 6), ", ") + ". Docker opens these past the firewall."}};
}

Check bruteForceCheck() {
  const std::string t = "Blocking repeated sign-in attempts";
  auto active = [](const char* unit) {
    auto r = quiet("", std::chrono::seconds(5), "systemctl", {"is-active", unit});
    return trim(r.output) == "active";
  };
  if (active("fail2ban")) return {"bruteforce", t, "ok", "fail2ban is running."};
  if (active("crowdsec")) return {"bruteforce", t, "ok", "CrowdSec is running."};
  if (sshdSetting("PasswordAuthentication") == "no")
    return {"bruteforce", t, "ok", "Nothing blocks repeated attempts, but passwords are off, so they cannot succeed."};
  return {"bruteforce", t, "warn", "Nothing blocks repeated password guesses (fail2ban is not running)."};
}

// ---- intrusion baseline ------------------------------------------------------------------

namespace {
// Strict standard base64 with padding; nullopt for anything else.
std::optional<std::string> decodeBase64(const std::string& s) {
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string outb;
  outb.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      if (c == '=') {
        if (!last || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;  // data after padding
        v[k] = val(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    outb += static_cast<char>((n >> 16) & 0xff);
    if (pad < 2) outb += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) outb += static_cast<char>(n & 0xff);
    // the bits that padding drops must be zero, as a strict decoder demands
    if (pad == 1 && (v[2] & 0x3)) return std::nullopt;
    if (pad == 2 && (v[1] & 0xf)) return std::nullopt;
  }
  return outb;
}

std::string base64NoPad(const unsigned char* data, size_t n) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    s += a[v >> 18];
    s += a[(v >> 12) & 63];
    s += a[(v >> 6) & 63];
    s += a[v & 63];
  }
  if (n - i == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    s += a[v >> 18];
    s += a[(v >> 12) & 63];
  } else if (n - i == 2) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    s += a[v >> 18];
    s += a[(v >> 12) & 63];
    s += a[(v >> 6) & 63];
  }
  return s;
}

std::string sha256Fingerprint(const std::string& blob) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(blob.data(), blob.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  return base64NoPad(md, len);
}

// Public addresses only: sign-ins from the machine itself, private networks
// and the carrier-grade NAT range say nothing about strangers.
bool publicAddress(const std::string& text) {
  unsigned char b[16];
  auto v4 = [](const unsigned char* a) {
    if (a[0] == 127 || a[0] == 10) return false;
    if (a[0] == 172 && (a[1] & 0xf0) == 16) return false;
    if (a[0] == 192 && a[1] == 168) return false;
    if (a[0] == 169 && a[1] == 254) return false;
    if (a[0] == 100 && (a[1] & 0xc0) == 64) return false;
    if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) return false;
    return true;
  };
  if (inet_pton(AF_INET, text.c_str(), b) == 1) return v4(b);
  if (inet_pton(AF_INET6, text.c_str(), b) != 1) return false;
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, mapped, 12) == 0) return v4(b + 12);
  bool zero = true;
  for (int i = 0; i < 15; ++i) zero = zero && b[i] == 0;
  if (zero && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  if ((b[0] & 0xfe) == 0xfc) return false;                // fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false; // fe80::/10
  return true;
}

std::vector<std::string> stringList(const Json& j, bool* ok) {
  std::vector<std::string> r;
  if (j.is_null()) return r;
  if (!j.is_array()) {
    *ok = false;
    return r;
  }
  for (const auto& e : j) {
    if (e.is_string())
      r.push_back(e.get<std::string>());
    else
      *ok = false;
  }
  return r;
}

Json listJson(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// An existing baseline that does not decode is kept aside, so that whatever
// it held can still be looked at after it is rebuilt.
void keepBadBaseline() {
  std::string p = baselinePath();
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) ::rename(p.c_str(), (p + ".bad").c_str());
}
}  // namespace

std::string baselinePath() { return joinPath(vlhostDir(), "baseline.json"); }

Baseline readBaseline(bool* ok) {
  Baseline b;
  bool good = true;
  auto text = readFile(baselinePath());
  if (!text) {
    good = false;
  } else {
    Json j = parseJson(*text);
    if (j.is_discarded() || !j.is_object()) {
      good = false;
    } else {
      if (j.contains("keys")) b.keys = stringList(j["keys"], &good);
      if (j.contains("admins")) b.admins = stringList(j["admins"], &good);
      if (j.contains("places")) b.places = stringList(j["places"], &good);
    }
  }
  if (ok) *ok = good;
  return b;
}

void writeBaseline(const Baseline& b) {
  if (!makeDirs(vlhostDir())) return;
  Json j = Json(Map{{"admins", listJson(b.admins)}, {"keys", listJson(b.keys)}, {"places", listJson(b.places)}});
  writeFileAtomic(baselinePath(), encode(j, true));
}

std::vector<SshKey> currentKeys() {
  std::vector<SshKey> keys;
  for (const auto& line : readLines(authorizedKeysPath())) {
    auto f = fieldsOf(line);
    // a commented-out key line lets nobody in
    if (!f.empty() && f[0][0] == '#') continue;
    for (size_t i = 1; i < f.size(); ++i) {
      auto blob = decodeBase64(f[i]);
      if (!blob || blob->size() <= 30) continue;
      std::vector<std::string> rest(f.begin() + static_cast<std::ptrdiff_t>(i) + 1, f.end());
      keys.push_back({sha256Fingerprint(*blob), rest.empty() ? "no name" : joinList(rest, " ")});
      break;
    }
  }
  return keys;
}

std::vector<std::string> currentAdmins() {
  std::set<std::string> members;
  for (const char* group : {"sudo", "admin", "wheel"}) {
    auto text = runStdout("getent", {"group", group}, std::chrono::seconds(10));
    if (!text) continue;
    std::string entry = trim(*text);
    std::vector<std::string> parts = splitOn(entry, ':');
    if (parts.size() != 4 || parts[3].empty()) continue;
    for (auto& m : splitOn(parts[3], ','))
      if (!m.empty()) members.insert(m);
  }
  return {members.begin(), members.end()};
}

std::vector<Place> recentPlaces() {
  std::vector<Place> places;
  auto text = runStdout("last", {"-i", "-w", "-n", "300"}, std::chrono::seconds(10));
  if (!text) return places;
  std::set<std::string> seen;
  for (const auto& line : splitLines(*text)) {
    auto f = fieldsOf(line);
    if (f.size() < 4 || f[0] == "reboot" || f[0] == "wtmp") continue;
    const std::string& ip = f[2];
    if (!publicAddress(ip) || !seen.insert(ip).second) continue;
    std::string when = f.size() >= 7 ? f[3] + " " + f[4] + " " + f[5] + " " + f[6] : "";
    places.push_back({ip, f[0], when});
  }
  return places;
}

std::vector<Check> intrusionChecks() {
  auto keys = currentKeys();
  auto admins = currentAdmins();
  auto places = recentPlaces();
  bool ok = false;
  Baseline b = readBaseline(&ok);
  if (!ok) {
    keepBadBaseline();
    b = {};
    for (const auto& k : keys) b.keys.push_back(k.fp);
    b.admins = admins;
    for (const auto& p : places) b.places.push_back(p.ip);
    writeBaseline(b);
  }
  std::vector<Check> cs;

  std::vector<std::string> newKeys;
  for (const auto& k : keys)
    if (!contains(b.keys, k.fp)) newKeys.push_back(k.label);
  const std::string tk = "Keys allowed to sign in";
  if (!newKeys.empty())
    cs.push_back({"new_keys", tk, "warn",
                  "New since you last checked: " + joinList(cutList(newKeys, 5), ", ") +
                      ". If you did not add these, someone else may have."});
  else
    cs.push_back({"new_keys", tk, "ok", std::to_string(keys.size()) + ", none new."});

  std::vector<std::string> newAdmins;
  for (const auto& a : admins)
    if (!contains(b.admins, a)) newAdmins.push_back(a);
  const std::string ta = "Admin accounts";
  if (!newAdmins.empty())
    cs.push_back({"new_admins", ta, "warn", "New admin: " + joinList(newAdmins, ", ") + "."});
  else if (admins.empty())
    cs.push_back({"new_admins", ta, "ok", "None."});  // no account in the sudo, admin or wheel group
  else
    cs.push_back({"new_admins", ta, "ok", joinList(cutList(admins, 6), ", ") + ", none new."});

  std::vector<std::string> newPlaces;
  for (const auto& p : places)
    if (!contains(b.places, p.ip)) newPlaces.push_back(p.ip + " (" + p.who + ", " + p.when + ")");
  const std::string tp = "Sign-ins from new places";
  if (!newPlaces.empty())
    cs.push_back({"new_places", tp, "warn",
                  "From addresses not seen before: " + joinList(cutList(newPlaces, 4), "; ") +
                      ". Fine if it was you on another network."});
  else
    cs.push_back({"new_places", tp, "ok", "None from new addresses."});
  return cs;
}

void acknowledge(const std::string& id) {
  bool ok = false;
  Baseline b = readBaseline(&ok);
  if (!ok) keepBadBaseline();
  if (id == "ack_new_keys") {
    b.keys.clear();
    for (const auto& k : currentKeys()) b.keys.push_back(k.fp);
  } else if (id == "ack_new_admins") {
    b.admins = currentAdmins();
  } else if (id == "ack_new_places") {
    for (const auto& p : recentPlaces())
      if (!contains(b.places, p.ip)) b.places.push_back(p.ip);
    if (b.places.size() > 500) b.places.erase(b.places.begin(), b.places.end() - 500);
  }
  writeBaseline(b);
}

// ---- services, disk, agent processes --------------------------------------------------------

Check failedServices() {
  std::vector<std::string> units;
  for (bool user : {false, true}) {
    std::vector<std::string> args = {"--failed", "--no-legend", "--plain"};
    if (user) args.insert(args.begin(), "--user");
    auto r = quiet("", std::chrono::seconds(8), "systemctl", args);
    for (const auto& line : splitLines(r.output)) {
      auto f = fieldsOf(line);
      if (!f.empty() && f[0].find('.') != std::string::npos) units.push_back(f[0]);
    }
  }
  if (units.empty()) return {"srv_failed", "Services", "ok", "None have failed."};
  return {"srv_failed", "Services", "warn", "Stopped after an error: " + joinList(cutList(units, 6), ", ") + "."};
}

Check diskCheckFrom(const std::optional<DiskStats>& st) {
  const std::string t = "Disk space";
  if (!st || st->blocks == 0 || st->freeBlocks > st->blocks) return {"srv_disk", t, "unknown", "Could not read."};
  // As df counts it: the blocks in use out of those a user could use, rounded up. The
  // superuser's reserve is in neither, so a large reserve does not look like data.
  const uint64_t inUse = st->blocks - st->freeBlocks;
  const uint64_t usable = inUse + st->available;
  if (usable == 0) return {"srv_disk", t, "unknown", "Could not read."};
  const int64_t used = static_cast<int64_t>((inUse * 100 + usable - 1) / usable);
  double free = static_cast<double>(st->available) * static_cast<double>(st->blockSize) / 1073741824.0;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%lld%% used, %.0f GB free.", static_cast<long long>(used), free);
  std::string detail = buf;
  if ((used >= 90 && free < 20) || free < 5)
    return {"srv_disk", t, "warn", detail + " Things start failing when it fills up."};
  return {"srv_disk", t, "ok", detail};
}

Check diskCheck() {
  struct statfs sf;
  std::string home = homeDir();
  if (home.empty() || ::statfs(home.c_str(), &sf) != 0) return diskCheckFrom(std::nullopt);
  return diskCheckFrom(DiskStats{static_cast<uint64_t>(sf.f_blocks), static_cast<uint64_t>(sf.f_bavail),
                                 static_cast<uint64_t>(sf.f_bsize), static_cast<uint64_t>(sf.f_bfree)});
}

StaleProcs staleClaude() {
  StaleProcs r;
  std::string proc = sysPath("/proc");
  DIR* d = opendir(proc.c_str());
  if (!d) return r;
  uid_t me = ::getuid();
  std::vector<pid_t> pids;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.empty() || n.size() > 9 || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    pid_t pid = static_cast<pid_t>(std::atol(n.c_str()));
    if (pid > 0) pids.push_back(pid);
  }
  closedir(d);
  for (pid_t pid : pids) {
    std::string dir = proc + "/" + std::to_string(pid);
    char link[4096];
    ssize_t n = ::readlink((dir + "/exe").c_str(), link, sizeof link);
    if (n <= 0) continue;
    std::string exe(link, static_cast<size_t>(n));
    if (!exe.ends_with(" (deleted)") || exe.find("claude") == std::string::npos) continue;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    auto children = readFile(dir + "/task/" + std::to_string(pid) + "/children");
    if (children && !trim(*children).empty())
      r.busy.push_back(pid);
    else
      r.idle.push_back(pid);
  }
  return r;
}

Check oldClaude() {
  auto s = staleClaude();
  size_t n = s.busy.size() + s.idle.size();
  if (n == 0) return {"srv_old_claude", "Claude sessions up to date", "ok", "None are on an old version."};
  return {"srv_old_claude", "Claude sessions on an old version", "warn",
          std::to_string(n) +
              " still running an older Claude Code. Each keeps an old copy on disk and makes Claude reinstall "
              "itself every few minutes. Fix restarts the idle ones; their chats are kept and resume."};
}

int restartOldClaude() {
  auto s = staleClaude();
  for (pid_t pid : s.idle) ::kill(pid, SIGTERM);
  return static_cast<int>(s.idle.size());
}

// ---- the server checks of "health status" ---------------------------------------------------------

std::vector<Check> moreChecks(bool fresh, const SlowChecksFn& slowChecks) {
  std::vector<Check> cs;
  auto add = [&cs](std::vector<Check> more) { cs.insert(cs.end(), more.begin(), more.end()); };
  cs.push_back(oldClaude());
  add(firewallCheck());
  add(dockerChecks());
  cs.push_back(bruteForceCheck());
  add(intrusionChecks());
  if (slowChecks) add(slowChecks(fresh));
  cs.push_back(failedServices());
  cs.push_back(diskCheck());
  return cs;
}

}  // namespace vlhost

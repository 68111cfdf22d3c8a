// The program's folder, whole-file writes, caches, stdin and line reading.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"

namespace vlhost {

// ---- test seams ------------------------------------------------------------------
#ifdef VLHOST_TEST_SEAMS
namespace {
std::optional<std::string>& testRoot() {
  static std::optional<std::string> r = [] () -> std::optional<std::string> {
    const char* e = std::getenv("VLHOST_TEST_ROOT");
    if (e && *e) return std::string(e);
    return std::nullopt;
  }();
  return r;
}
std::optional<int64_t>& testNow() {
  static std::optional<int64_t> n = [] () -> std::optional<int64_t> {
    const char* e = std::getenv("VLHOST_TEST_NOW");
    if (e && *e) return std::strtoll(e, nullptr, 10);
    return std::nullopt;
  }();
  return n;
}
}  // namespace

std::string sysPath(std::string_view absPath) {
  const auto& r = testRoot();
  return r ? *r + std::string(absPath) : std::string(absPath);
}
void setTestRoot(std::optional<std::string> root) { testRoot() = std::move(root); }
void setTestNow(std::optional<int64_t> unixSeconds) { testNow() = unixSeconds; }
#endif

int64_t nowUnix() {
#ifdef VLHOST_TEST_SEAMS
  if (auto n = testNow()) return *n;
#endif
  return static_cast<int64_t>(std::time(nullptr));
}

// ---- home and folder ----------------------------------------------------------------

namespace {
// Our own line of the password file, read as a file: a static binary has no NSS.
std::string passwdHome() {
  std::vector<std::string> lines;
  readLines(sysPath("/etc/passwd"), lines, nullptr);
  std::string uid = std::to_string(getuid());
  for (const auto& l : lines) {
    // name:password:uid:gid:gecos:home:shell
    std::vector<std::string> f = splitOn(l, ':');
    if (f.size() >= 6 && f[2] == uid && !f[5].empty()) return f[5];
  }
  return "";
}
}  // namespace

std::string homeDir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  static const std::string fromPasswd = passwdHome();
  return fromPasswd;
}

std::string requireHome() {
  std::string h = homeDir();
  if (h.empty()) die("io", "home folder unknown");
  return h;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string p(a);
  if (p.back() != '/') p += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  p += b;
  return p;
}

std::string vlhostDir() { return joinPath(homeDir(), ".vlhost"); }

bool makeDirs(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    if (!parent.empty() && !makeDirs(parent)) return false;
  }
  if (mkdir(path.c_str(), 0700) == 0) return true;
  if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  return false;
}

bool writeFileAtomic(const std::string& path, std::string_view data, const std::string& suffix, std::string* err) {
  uint64_t rnd = 0;
  if (getrandom(&rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) {
    rnd = static_cast<uint64_t>(std::time(nullptr)) ^ (reinterpret_cast<uintptr_t>(&rnd) << 16);
  }
  char tail[48];
  std::snprintf(tail, sizeof tail, ".%d.%016llx", static_cast<int>(getpid()), static_cast<unsigned long long>(rnd));
  std::string tmp = path + suffix + tail;
  auto fail = [&](const char* op, const std::string& p, bool unlinkTmp) {
    int e = errno;
    if (unlinkTmp) unlink(tmp.c_str());
    if (err) *err = pathError(op, p, e);
    errno = e;
    return false;
  };
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open", tmp, false);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      errno = e;
      return fail("write", tmp, true);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return fail("sync", tmp, true);
  }
  if (close(fd) != 0) return fail("close", tmp, true);
  if (rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", tmp, true);
  return true;
}

std::optional<std::string> readFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      errno = e;
      return std::nullopt;
    }
    if (n == 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return s;
}

StdinRead readStdin(size_t limit) {
  StdinRead r;
  char buf[65536];
  // one byte past the limit tells whether more was waiting
  while (r.data.size() <= limit) {
    size_t want = std::min(sizeof buf, limit + 1 - r.data.size());
    ssize_t n = read(0, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = "read /dev/stdin: " + errText(errno);
      return r;
    }
    if (n == 0) break;
    r.data.append(buf, static_cast<size_t>(n));
  }
  if (r.data.size() > limit) {
    r.overLimit = true;
    r.data.resize(limit);
  }
  return r;
}

// ---- caches -------------------------------------------------------------------------

std::string cachePath(const std::string& name) {
  return joinPath(joinPath(vlhostDir(), "cache"), name + ".json");
}

bool readCache(const std::string& name, int64_t maxAgeSec, Json& into) {
  if (homeDir().empty()) return false;
  auto text = readFile(cachePath(name));
  if (!text) return false;
  Json v = Json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return false;
  auto at = v.find("at");
  if (at == v.end() || !at->is_number()) return false;
  double age = static_cast<double>(nowUnix()) - at->get<double>();
  if (age > static_cast<double>(maxAgeSec)) return false;
  into = std::move(v);
  return true;
}

void writeCache(const std::string& name, const Json& value) {
  if (homeDir().empty()) return;
  if (!makeDirs(joinPath(vlhostDir(), "cache"))) return;
  writeFileAtomic(cachePath(name), encode(value, true), ".tmp");
}

// ---- line reading ---------------------------------------------------------------------

bool readLines(const std::string& path, std::vector<std::string>& lines, std::string* err) {
  lines.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    if (err) *err = pathError("open", path, errno);
    return false;
  }
  std::string cur;
  char buf[65536];
  std::optional<std::string> failure;
  // a line longer than kMaxLine (its "\r" not counted) stops the reading
  auto fits = [&] { return cur.size() <= kMaxLine || (cur.size() == kMaxLine + 1 && cur.back() == '\r'); };
  auto push = [&] {
    if (!cur.empty() && cur.back() == '\r') cur.pop_back();
    lines.push_back(std::move(cur));
    cur.clear();
  };
  while (!failure) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = pathError("read", path, errno);
      break;
    }
    if (n == 0) break;
    const char* p = buf;
    const char* end = buf + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      cur.append(p, nl ? nl : end);
      if (!fits()) {
        failure = "read " + path + ": line longer than 1 MiB";
        break;
      }
      if (!nl) break;
      push();
      p = nl + 1;
    }
  }
  close(fd);
  if (failure) {
    if (err) *err = *failure;
    return false;
  }
  if (!cur.empty()) push();
  return true;
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  readLines(path, lines, nullptr);
  return lines;
}

std::string authorizedKeysPath() { return joinPath(joinPath(homeDir(), ".ssh"), "authorized_keys"); }

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vlhost

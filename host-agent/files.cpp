// The program's folder, whole-file writes, caches, stdin and line reading.
#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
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
// Finds the home folder and the program's own folder below it, replaces whole files through
// temporaries, and reads files, folders, stdin and JSON caches. A write goes through openTemp,
// which first clears temporaries left by dead processes, then fills a new one beside the target
// and renames it over the target. The caches are built on the same write and on readFile. Several
// functions report through errno, so they save it around calls that may change it. With
// VLHOST_TEST_SEAMS defined, a root folder and a clock kept in function statics replace the real
// ones.
std::optional<std::string>& testRoot() {
  static std::optional<std::string> r = [] () -> std::optional<std::string> {
    const char* e = std::getenv("VLHOST_TEST_ROOT");
    if (e && *e) return std::string(e);
    return std::nullopt;
  }();
  return r;
}
// The environment is read once, at the first call; after that the stored value counts, and
// setTestNow may change it.
std::optional<int64_t>& testNow() {
  static std::optional<int64_t> n = [] () -> std::optional<int64_t> {
    const char* e = std::getenv("VLHOST_TEST_NOW");
    if (e && *e) return std::strtoll(e, nullptr, 10);
    return std::nullopt;
  }();
  return n;
}
}  // namespace

// Plain concatenation, so absPath must bring its own leading slash: root "/tmp/r" and
// "/etc/passwd" give "/tmp/r/etc/passwd".
std::string sysPath(std::string_view absPath) {
  const auto& r = testRoot();
  return r ? *r + std::string(absPath) : std::string(absPath);
}
// nullopt means the real system from now on; the environment variable is not looked at again.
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
  // A failed read is not reported: with no lines the search below finds nothing and the home stays
  // unknown.
  readLines(sysPath("/etc/passwd"), lines, nullptr);
  std::string uid = std::to_string(getuid());
  for (const auto& l : lines) {
    // name:password:uid:gid:gecos:home:shell
    std::vector<std::string> f = splitOn(l, ':');
    // Six fields are enough, since the shell is not needed. For uid 1000,
    // "dev:x:1000:1000::/home/dev:/bin/sh" gives "/home/dev"; an entry with an empty home is
    // passed over.
    if (f.size() >= 6 && f[2] == uid && !f[5].empty()) return f[5];
  }
  return "";
}
}  // namespace

std::string homeDir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  // HOME is looked up at each call, but the password file is read at most once per process, and an
  // empty result is kept too.
  static const std::string fromPasswd = passwdHome();
  return fromPasswd;
}

std::string requireHome() {
  std::string h = homeDir();
  if (h.empty()) die("io", "home folder unknown");
  return h;
}

// Puts one slash at the seam: "/a/" and "//b" give "/a/b". An empty side gives the other one
// unchanged, so an unknown home turns the result into a relative path.
std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string p(a);
  if (p.back() != '/') p += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  p += b;
  return p;
}

// With no home this is the relative ".vlhost", which is why the cache functions test homeDir()
// before they use it.
std::string vlhostDir() { return joinPath(homeDir(), ".vlhost"); }

// Creates missing parents first by calling itself on the shortened path. True means that a folder
// (or a link to one) is there at the end; on false errno tells why.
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
  // A slash at position 0 means the parent is the root, which needs no creating.
  if (slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    if (!parent.empty() && !makeDirs(parent)) return false;
  }
  if (mkdir(path.c_str(), 0700) == 0) return true;
  // Another process may have made the folder since the first stat. A trailing slash ends here too:
  // for "/a/b/" the parent step already made "/a/b", so this mkdir finds it there.
  if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  return false;
}

// ---- temporary files -------------------------------------------------------------

namespace {
// Written by tempPathFor and searched for by tempWriterOf; if the two differed, leftovers would no
// longer be recognized.
constexpr std::string_view kTempInfix = ".vl-tmp.";
// Room left in a file name for the infix, the pid, the random part and git's ".lock".
constexpr size_t kTempTail = 40;
// The stem gets 255 - 40 = 215 bytes. The 40 are 8 for the infix, up to 10 for the pid, 1 for the
// dot, 16 hex digits and 5 for ".lock".
constexpr size_t kNameMax = 255;

// The target's name as it starts its temporaries: cut (at a UTF-8 boundary) so the whole fits.
std::string_view tempStem(std::string_view targetName) {
  if (targetName.size() <= kNameMax - kTempTail) return targetName;
  // Steps back while the first byte cut off is a UTF-8 continuation byte: if a two-byte character
  // starts at 214, the cut moves from 215 to 214.
  size_t cut = kNameMax - kTempTail;
  while (cut > 0 && (static_cast<unsigned char>(targetName[cut]) & 0xC0) == 0x80) --cut;
  return targetName.substr(0, cut);
}

// "env" gives "." and "env", "/env" gives "/" and "env", "/h/env" gives "/h" and "env".
std::pair<std::string, std::string> splitDirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// False for empty text, so tempWriterOf may look at digits[0] after this test.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool lowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Without a targetName the temporaries of every target in the folder match. A failure is silent,
// as this is mere tidying. The name alone is not enough for removal: type, owner and a dead writer
// are checked as well, and kill with signal 0 tests the pid without sending anything. EPERM means
// the process exists, so its file stays.
void removeStale(const std::string& dir, const std::optional<std::string>& targetName, bool gitLocks,
                 std::string_view infix = kTempInfix) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  int dfd = dirfd(d);
  uid_t me = geteuid();
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    std::optional<pid_t> pid = tempWriterOf(e->d_name, targetName, gitLocks, infix);
    if (!pid) continue;
    // only what we wrote: a regular file of ours, never a link, a folder or someone else's file
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    // a live writer (or an unrelated process that now has its pid) keeps its file
    if (kill(*pid, 0) == 0 || errno != ESRCH) continue;
    stale.emplace_back(e->d_name);
  }
  // Names are collected first, so the folder does not change while it is being listed. This must
  // come before closedir, which also closes dfd.
  for (const auto& n : stale) unlinkat(dfd, n.c_str(), 0);
  closedir(d);
}
}  // namespace

// Takes the name apart from the right, since the stem may hold dots itself.
// "env.vl-tmp.4321.00000000000000ff" loses its hex part, then gives pid 4321, then the infix, and
// leaves the stem "env".
std::optional<pid_t> tempWriterOf(std::string_view name, const std::optional<std::string>& targetName, bool gitLock,
                                  std::string_view infix) {
  if (gitLock && name.size() > 5 && name.substr(name.size() - 5) == ".lock") name.remove_suffix(5);
  // <stem>.vl-tmp.<pid>.<16 hex digits>
  if (name.size() < 17 || name[name.size() - 17] != '.' || !lowerHex(name.substr(name.size() - 16))) return std::nullopt;
  std::string_view head = name.substr(0, name.size() - 17);
  size_t dot = head.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view digits = head.substr(dot + 1);
  // Refusing a leading zero also keeps out pid 0, which kill would take as our own process group.
  // Ten digits can still exceed an int, hence the INT_MAX test below.
  if (!allDigits(digits) || digits.size() > 10 || digits[0] == '0') return std::nullopt;
  long long pid = std::strtoll(std::string(digits).c_str(), nullptr, 10);
  if (pid > INT_MAX) return std::nullopt;
  // The dot stays on the head because the infix ends with one; an infix given by a caller must do
  // so too.
  head = head.substr(0, dot + 1);
  if (head.size() < infix.size() || head.substr(head.size() - infix.size()) != infix) return std::nullopt;
  std::string_view stem = head.substr(0, head.size() - infix.size());
  // The target's name is shortened just as tempPathFor does it, or the leftovers of long names
  // would never match.
  if (targetName ? stem != tempStem(*targetName) : stem.empty()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// The temporary lies in the target's own folder, so that the later rename stays within one file
// system. "/h/env" becomes something like "/h/env.vl-tmp.4321.00000000000000ff".
std::string tempPathFor(const std::string& target) {
  uint64_t rnd = 0;
  if (getrandom(&rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) {
    static std::atomic<uint64_t> counter{0};
    // Without system randomness the clock, a counter and a stack address have to do; openTemp's
    // O_EXCL catches a name that is already taken.
    rnd = (static_cast<uint64_t>(std::time(nullptr)) << 20) ^ ++counter ^ (reinterpret_cast<uintptr_t>(&rnd) << 8);
  }
  char tail[48];
  std::snprintf(tail, sizeof tail, "%.*s%d.%016llx", static_cast<int>(kTempInfix.size()), kTempInfix.data(),
                static_cast<int>(getpid()), static_cast<unsigned long long>(rnd));
  size_t slash = target.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, base) + std::string(tempStem(std::string_view(target).substr(base))) + tail;
}

void removeStaleTemps(const std::string& target, bool gitLocks) {
  auto [dir, name] = splitDirName(target);
  removeStale(dir, name, gitLocks);
}

void removeStaleTempsIn(const std::string& dir) { removeStale(dir, std::nullopt, false); }

void removeStaleLegacyTemps(const std::string& target, std::string_view infix) {
  auto [dir, name] = splitDirName(target);
  removeStale(dir, name, false, infix);
}

// Returns the descriptor, or -1 with errno set. tmpPath is filled in either way, so that the
// caller can name it in its error text.
int openTemp(const std::string& target, mode_t mode, std::string& tmpPath) {
  removeStaleTemps(target);
  for (int attempt = 0;; ++attempt) {
    tmpPath = tempPathFor(target);
    // created with its final mode: no byte is ever readable beyond it
    int fd = open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only a name already taken is worth another try, and after nine attempts that error is
    // returned as well.
    if (fd >= 0 || errno != EEXIST || attempt >= 8) return fd;
  }
}

// Until the rename, readers see the old file, and a failure before it leaves that file as it was.
// The new file has mode 0600 at most, whatever the old one had, and a link at the path is itself
// replaced.
bool writeFileAtomic(const std::string& path, std::string_view data, std::string* err, bool durable) {
  std::string tmp;
  auto fail = [&](const char* op, const std::string& p, bool unlinkTmp) {
    // errno is taken first, because unlink may overwrite it, and is put back for the caller.
    int e = errno;
    if (unlinkTmp) unlink(tmp.c_str());
    if (err) *err = pathError(op, p, e);
    errno = e;
    return false;
  };
  int fd = openTemp(path, 0600, tmp);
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
  // Syncing has to come before the rename, or a crash could leave the final name on data that
  // never reached the disk.
  if (durable && fsync(fd) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return fail("sync", tmp, true);
  }
  // Some file systems report a failed write only at close, so the old file is not replaced before
  // this succeeds.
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
  // After a read error, data holds what came before it; limit 0 still reads one byte to set
  // overLimit.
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

// An absent, broken or too old cache gives false alike and leaves `into` untouched.
bool readCache(const std::string& name, int64_t maxAgeSec, Json& into) {
  if (homeDir().empty()) return false;
  auto text = readFile(cachePath(name));
  if (!text) return false;
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
  Json v = Json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return false;
  auto at = v.find("at");
  if (at == v.end() || !at->is_number()) return false;
  double age = static_cast<double>(nowUnix()) - at->get<double>();
  // The limit itself still counts as fresh: with at 1000 and maxAgeSec 60, the entry is good at
  // 1060 and stale at 1061.
  if (age > static_cast<double>(maxAgeSec)) return false;
  into = std::move(v);
  return true;
}

// The caller must put the "at" time into the value; nothing adds it here, and readCache refuses an
// entry without it. Failures are not reported.
void writeCache(const std::string& name, const Json& value) {
  if (homeDir().empty()) return;
  if (!makeDirs(joinPath(vlhostDir(), "cache"))) return;
  writeFileAtomic(cachePath(name), encode(value, true));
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
      // The part is appended before the length test, so an endless line is stopped within one
      // buffer of the limit. What follows the last "\n" waits in cur for the next read.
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
  // Text after the last "\n" is a line of its own; a file that ends in "\n" gets no empty extra
  // line.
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

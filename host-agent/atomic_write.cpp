// Whole-file writes through a temporary file and a rename, and the rules that
// name those temporaries and clear away the ones of writers that are gone.
#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_write.h"
#include "text.h"

namespace vlhost {

namespace {
constexpr std::string_view kTempInfix = ".vl-tmp.";
// Room left in a file name for the infix, the pid, the random part and git's ".lock".
constexpr size_t kTempTail = 40;
constexpr size_t kNameMax = 255;

// The target's name as it starts its temporaries: cut (at a UTF-8 boundary) so the whole fits.
std::string_view tempStem(std::string_view targetName) {
  if (targetName.size() <= kNameMax - kTempTail) return targetName;
  size_t cut = kNameMax - kTempTail;
  while (cut > 0 && (static_cast<unsigned char>(targetName[cut]) & 0xC0) == 0x80) --cut;
  return targetName.substr(0, cut);
}

std::pair<std::string, std::string> splitDirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool lowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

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
  for (const auto& n : stale) unlinkat(dfd, n.c_str(), 0);
  closedir(d);
}
}  // namespace

std::optional<pid_t> tempWriterOf(std::string_view name, const std::optional<std::string>& targetName, bool gitLock,
                                  std::string_view infix) {
  if (gitLock && name.size() > 5 && name.substr(name.size() - 5) == ".lock") name.remove_suffix(5);
  // <stem>.vl-tmp.<pid>.<16 hex digits>
  if (name.size() < 17 || name[name.size() - 17] != '.' || !lowerHex(name.substr(name.size() - 16))) return std::nullopt;
  std::string_view head = name.substr(0, name.size() - 17);
  size_t dot = head.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view digits = head.substr(dot + 1);
  if (!allDigits(digits) || digits.size() > 10 || digits[0] == '0') return std::nullopt;
  long long pid = std::strtoll(std::string(digits).c_str(), nullptr, 10);
  if (pid > INT_MAX) return std::nullopt;
  head = head.substr(0, dot + 1);
  if (head.size() < infix.size() || head.substr(head.size() - infix.size()) != infix) return std::nullopt;
  std::string_view stem = head.substr(0, head.size() - infix.size());
  if (targetName ? stem != tempStem(*targetName) : stem.empty()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

std::string tempPathFor(const std::string& target) {
  uint64_t rnd = 0;
  if (getrandom(&rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) {
    static std::atomic<uint64_t> counter{0};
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

int openTemp(const std::string& target, mode_t mode, std::string& tmpPath) {
  removeStaleTemps(target);
  for (int attempt = 0;; ++attempt) {
    tmpPath = tempPathFor(target);
    // created with its final mode: no byte is ever readable beyond it
    int fd = open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST || attempt >= 8) return fd;
  }
}

bool writeFileAtomic(const std::string& path, std::string_view data, std::string* err, bool durable) {
  std::string tmp;
  auto fail = [&](const char* op, const std::string& p, bool unlinkTmp) {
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
  if (durable && fsync(fd) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return fail("sync", tmp, true);
  }
  if (close(fd) != 0) return fail("close", tmp, true);
  if (rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", tmp, true);
  return true;
}

}  // namespace vlhost

#include "store/SettingsFile.h"

#include <QFile>
#include <QLockFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "store/FileIO.h"

namespace vl::app {

namespace {

using fileio::Fd;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool notBefore(const timespec& t, const timespec& since) {
  return t.tv_sec != since.tv_sec ? t.tv_sec > since.tv_sec : t.tv_nsec >= since.tv_nsec;
}

std::chrono::nanoseconds ageOf(const timespec& t) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::chrono::seconds(now.tv_sec - t.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - t.tv_nsec);
}

// True when the lock file is empty, ours and held by nobody; `held` then holds it, `st` its state.
bool unheldEmptyLock(const std::string& path, Fd& held, struct stat& st) {
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  held = Fd(::open(path.c_str(), O_RDWR | flags));
  if (!held && errno == EACCES) held = Fd(::open(path.c_str(), O_RDONLY | flags));
  if (!held || ::fstat(held.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 || st.st_uid != ::geteuid())
    return false;
  return ::flock(held.get(), LOCK_EX | LOCK_NB) == 0;
}

void takeEmptyLock(const std::string& path) {
  Fd held;
  struct stat st {};
  if (!unheldEmptyLock(path, held, st)) return;
  const auto age = ageOf(st.st_mtim);
  if (age < kEmptySettingsLockAge) {
    // Made a moment ago: a writer that lives holds it, or has written its pid, by then.
    held.close();
    std::this_thread::sleep_for(kEmptySettingsLockAge - std::max(age, std::chrono::nanoseconds(0)));
    const struct stat first = st;
    if (!unheldEmptyLock(path, held, st) || !sameFile(first, st)) return;
  }
  // Removed only while the name still is the file that was judged.
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0 && sameFile(named, st)) ::unlink(path.c_str());
}

bool isSettingsTemp(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 7 || !name.starts_with(base) || name[base.size()] != '.') return false;
  const std::string_view letters = name.substr(base.size() + 1);
  return std::all_of(letters.begin(), letters.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

void removeTempsSince(const std::string& dirPath, const std::string& base, const timespec& since) {
  Fd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  std::vector<std::string> names;
  {
    const int listFd = ::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!d) {
      if (listFd >= 0) ::close(listFd);
      return;
    }
    while (const dirent* e = ::readdir(d))
      if (isSettingsTemp(e->d_name, base)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  const uid_t me = ::geteuid();
  for (const std::string& n : names) {
    struct stat st {};
    if (::fstatat(dir.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me ||
        st.st_nlink != 1)
      continue;
    // Named before that writer took its lock: not its file (a copy someone made, say).
    if (!notBefore(st.st_ctim, since)) continue;
    ::unlinkat(dir.get(), n.c_str(), 0);
  }
}

}  // namespace

void clearDeadSettingsWriter(const QString& file) {
  const std::string path = QFile::encodeName(file).toStdString();
  const size_t slash = path.rfind('/');
  const std::string dirPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string lockPath = path + ".lock";

  // Without a lock no writer was cut off: its temporary name only exists while it holds one.
  struct stat seen {};
  if (::lstat(lockPath.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return;
  if (seen.st_size == 0) takeEmptyLock(lockPath);
  QLockFile lock(QFile::decodeName(lockPath.c_str()));
  // A lock with a pid goes by QLockFile's own judgement; a live writer keeps it and its files.
  if (!lock.tryLock(0)) return;
  removeTempsSince(dirPath, base, seen.st_mtim);
  lock.unlock();
}

}  // namespace vl::app

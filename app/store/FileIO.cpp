#include "store/FileIO.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace vl::app::fileio {

namespace {

std::mutex& marksMu() {
  static std::mutex mu;
  return mu;
}
// dev, ino of the temporaries this process is writing, with how often each is noted
std::map<std::pair<dev_t, ino_t>, int>& marks() {
  static std::map<std::pair<dev_t, ino_t>, int> all;
  return all;
}

bool markedHere(const struct stat& st) {
  std::lock_guard lock(marksMu());
  return marks().count({st.st_dev, st.st_ino}) > 0;
}

constexpr std::string_view kTempStart = ".vl-";
constexpr std::string_view kTempEnd = ".tmp";

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void holdLock(int fd) {
  // Without locks on this file system the cleaners cannot take the file either: it stays.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// The nameless temporary gets its name through its /proc link, as the kernel offers no other
// way without privileges.
bool procLinksWork() {
  static const bool ok = ::access("/proc/self/fd", X_OK) == 0;
  return ok;
}

TempFile namelessTemp(int dir) {
  TempFile t;
  t.dir = dir;
  if (!procLinksWork()) return t;
  t.fd = Fd(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (t.fd) {
    t.mark = WriterMark(t.fd.get());
    holdLock(t.fd.get());
  }
  return t;
}

int giveName(TempFile& t) {
  const std::string link = "/proc/self/fd/" + std::to_string(t.fd.get());
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = tempName();
    if (::linkat(AT_FDCWD, link.c_str(), t.dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      t.name = std::move(name);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int place(TempFile& temp, const std::string& bytes, int dir, const std::string& name) {
  int err = 0;
  if (::fchmod(temp.fd.get(), 0600) != 0 || !writeAll(temp.fd.get(), bytes) || ::fsync(temp.fd.get()) != 0) err = errno;
  if (err == 0 && temp.name.empty()) err = giveName(temp);
  // The lock lasts while any descriptor of the file is open: a copy keeps it until the file
  // has its final name, and the close of the first still reports the write's last error.
  Fd hold(err == 0 ? ::fcntl(temp.fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
  if (err == 0 && !hold) err = errno;
  if (const int closed = temp.fd.close(); err == 0) err = closed;
  if (err == 0 && ::renameat(temp.dir, temp.name.c_str(), dir, name.c_str()) != 0) err = errno;
  if (err != 0 && !temp.name.empty()) ::unlinkat(temp.dir, temp.name.c_str(), 0);
  temp.mark.clear();
  return err;
}

}  // namespace

WriterMark::WriterMark(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  set_ = true;
  std::lock_guard lock(marksMu());
  ++marks()[{dev_, ino_}];
}

WriterMark& WriterMark::operator=(WriterMark&& o) noexcept {
  if (this != &o) {
    clear();
    dev_ = o.dev_;
    ino_ = o.ino_;
    set_ = std::exchange(o.set_, false);
  }
  return *this;
}

void WriterMark::clear() {
  if (!std::exchange(set_, false)) return;
  std::lock_guard lock(marksMu());
  auto it = marks().find({dev_, ino_});
  if (it != marks().end() && --it->second == 0) marks().erase(it);
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, std::string& out, size_t limit) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) {
      out.resize(limit + 1);
      return true;
    }
  }
}

std::string tempName() {
  const quint64 a = QRandomGenerator::system()->generate64();
  const quint64 b = QRandomGenerator::system()->generate64();
  return std::string(kTempStart) + QByteArray::number(a, 16).toStdString() + QByteArray::number(b, 16).toStdString() +
         std::string(kTempEnd);
}

bool isTempName(std::string_view name) {
  if (name.size() <= kTempStart.size() + kTempEnd.size() || !name.starts_with(kTempStart) || !name.ends_with(kTempEnd))
    return false;
  const std::string_view hex = name.substr(kTempStart.size(), name.size() - kTempStart.size() - kTempEnd.size());
  return hex.size() <= 32 &&
         std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TempFile makeTempFile(int dir) {
  TempFile t = namelessTemp(dir);
  if (t.fd) return t;
  return makeNamedTempFile(dir);
}

TempFile makeNamedTempFile(int dir) {
  TempFile t;
  t.dir = dir;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = tempName();
    Fd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      t.error = errno;
      return t;
    }
    WriterMark mark(fd.get());
    holdLock(fd.get());
    // A cleaner that came in the moment before the lock took it for a dead writer's and
    // removed it: then another one.
    struct stat named {}, held {};
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd.get(), &held) == 0 &&
        sameFile(named, held)) {
      t.fd = std::move(fd);
      t.name = std::move(name);
      t.mark = std::move(mark);
      return t;
    }
  }
  t.error = EEXIST;
  return t;
}

TempFile makeTempFile(int dir, int staging) {
  struct stat target {}, beside {};
  if (staging >= 0 && ::fstat(dir, &target) == 0 && ::fstat(staging, &beside) == 0 && target.st_dev == beside.st_dev) {
    TempFile t = makeTempFile(staging);
    if (t.fd) return t;
  }
  return makeTempFile(dir);
}

int finishReplace(TempFile& temp, const std::string& bytes, int dir, const std::string& name) {
  const int err = place(temp, bytes, dir, name);
  if (err != EXDEV || temp.dir == dir) return err;
  TempFile again = makeTempFile(dir);
  if (!again.fd) return again.error;
  return place(again, bytes, dir, name);
}

int placeWritten(TempFile& temp, int dir, const std::string& name, mode_t mode) {
  int err = ::fchmod(temp.fd.get(), mode) != 0 ? errno : 0;
  if (err == 0 && temp.name.empty()) err = giveName(temp);
  if (err == 0 && ::renameat(temp.dir, temp.name.c_str(), dir, name.c_str()) != 0) err = errno;
  if (err != 0 && !temp.name.empty()) ::unlinkat(temp.dir, temp.name.c_str(), 0);
  temp.name.clear();
  if (err == 0) {
    temp.fd.close();
    temp.mark.clear();
  }
  return err;
}

int replaceDurably(int dir, const std::string& name, const std::string& bytes, int staging) {
  TempFile temp = makeTempFile(dir, staging);
  if (!temp.fd) return temp.error;
  return finishReplace(temp, bytes, dir, name);
}

void removeStaleTemps(int dir) {
  std::vector<std::string> names;
  {
    // A descriptor of its own: one shared with `dir` would leave the caller's listing at the end.
    const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!d) {
      if (listFd >= 0) ::close(listFd);
      return;
    }
    while (const dirent* e = ::readdir(d))
      if (isTempName(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  const uid_t me = ::geteuid();
  for (const std::string& n : names) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Read and write, for file systems whose flock is a write lock on the server.
    Fd f(::openat(dir, n.c_str(), O_RDWR | flags));
    if (!f && errno == EACCES) f = Fd(::openat(dir, n.c_str(), O_RDONLY | flags));
    struct stat held {};
    if (!f || ::fstat(f.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != me || markedHere(held))
      continue;
    if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Removed only while the name still is the file that was judged.
    struct stat named {};
    if (::fstatat(dir, n.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, held))
      ::unlinkat(dir, n.c_str(), 0);
  }
}

}  // namespace vl::app::fileio

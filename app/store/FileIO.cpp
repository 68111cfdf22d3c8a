#include "store/FileIO.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vl::app::fileio {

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
  return ".vl-" + QByteArray::number(a, 16).toStdString() + QByteArray::number(b, 16).toStdString() + ".tmp";
}

TempFile makeTempFile(int dir) {
  TempFile t;
  for (int attempt = 0; attempt < 8 && !t.fd; ++attempt) {
    t.name = tempName();
    t.fd = Fd(::openat(dir, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!t.fd && errno != EEXIST) {
      t.error = errno;
      return t;
    }
  }
  if (!t.fd) t.error = EEXIST;
  return t;
}

int finishReplace(int dir, TempFile& temp, const std::string& bytes, const std::string& name) {
  int err = 0;
  if (::fchmod(temp.fd.get(), 0600) != 0 || !writeAll(temp.fd.get(), bytes) || ::fsync(temp.fd.get()) != 0) err = errno;
  if (const int closed = temp.fd.close(); err == 0) err = closed;
  if (err == 0 && ::renameat(dir, temp.name.c_str(), dir, name.c_str()) != 0) err = errno;
  if (err != 0) ::unlinkat(dir, temp.name.c_str(), 0);
  return err;
}

int replaceDurably(int dir, const std::string& name, const std::string& bytes) {
  TempFile temp = makeTempFile(dir);
  if (!temp.fd) return temp.error;
  return finishReplace(dir, temp, bytes, name);
}

}  // namespace vl::app::fileio

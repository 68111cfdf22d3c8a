// Reading: whole files, folders, standard input, and files line by line.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "file_read.h"
#include "text.h"

namespace vlhost {

// Reads through plain descriptors in blocks of up to 64 KiB and returns whole strings, sorted
// names or lines. A read interrupted by a signal (EINTR) is repeated; other read errors come back
// as a return value, an error text or errno. readFile saves errno around close, so its caller can
// still learn why it got nullopt, while an empty file gives an empty string.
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
    // The extra byte is asked for last: with limit 10 and 10 bytes held, want is 1. If a byte
    // arrives, the size is 11, the loop ends and the data is cut back to 10.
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
  // clear() puts cur back into a known empty state, because a moved-from string has no promised
  // content.
  auto push = [&] {
    if (!cur.empty() && cur.back() == '\r') cur.pop_back();
    lines.push_back(std::move(cur));
    cur.clear();
  };
  // The inner break leaves just the buffer loop, so failure is tested here as well.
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
  // A last line without "\n" still counts: "a\nb" gives two lines, "a\n" gives one.
  if (!cur.empty()) push();
  return true;
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  // The result is ignored on purpose: lines completed before a failure stay in the vector.
  readLines(path, lines, nullptr);
  return lines;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.emplace_back(e->d_name);
  }
  closedir(d);
  // readdir promises no order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vlhost

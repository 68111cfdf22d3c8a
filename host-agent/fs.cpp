// fs: the server side of the file browser and of chat attachments.
//   fs list|read|cat|put -path P      fs attach -name N
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "atomic_write.h"
#include "commands.h"
#include "flags.h"
#include "fsgit.h"
#include "json.h"
#include "paths.h"
#include "reply.h"
#include "system.h"
#include "text.h"

namespace vlhost {

namespace {

constexpr size_t kMaxEntries = 3000;
constexpr int64_t kMaxText = 524288;            // fs read
constexpr int64_t kMaxBytes = 64 * 1024 * 1024;  // fs put, attach
constexpr size_t kMaxNamePart = 80;
constexpr int64_t kAttachmentAge = 14 * 24 * 3600;
constexpr const char* kUploadFailed = "upload failed or file too large";

// ---- UTF-8 --------------------------------------------------------------------

// Lower case of the letters of the common alphabets (Latin, Greek, Cyrillic,
// Armenian, full-width Latin); everything else stays as it is.
uint32_t lowerRune(uint32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c == 0x130) return 'i';
  if (c == 0x178) return 0xFF;
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return (c % 2 == 0) ? c + 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
    return (c % 2 == 0) ? c + 1 : c;
  if (c == 0x4C0) return 0x4CF;
  if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
  if (c >= 0x531 && c <= 0x556) return c + 48;
  if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return (c % 2 == 0) ? c + 1 : c;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

// Sort key: the name in lower case; bytes that are not UTF-8 count as U+FFFD.
std::string lowerName(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    appendUTF8(o, lowerRune(r.cp < 0 ? 0xFFFD : static_cast<uint32_t>(r.cp)));
    i += r.len;
  }
  return o;
}

// ---- small file helpers -----------------------------------------------------

std::string childPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The temporary upload file, removed if a signal ends us while it exists.
char gPendingPath[4096];
volatile sig_atomic_t gPending = 0;

void onFatalSignal(int sig) {
  if (gPending) unlink(gPendingPath);
  signal(sig, SIG_DFL);
  raise(sig);
}

void guardPending(const std::string& path) {
  std::snprintf(gPendingPath, sizeof gPendingPath, "%s", path.c_str());
  gPending = path.size() < sizeof gPendingPath;
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) signal(s, onFatalSignal);
}

void dropPending() {
  if (gPending) unlink(gPendingPath);
  gPending = 0;
}

// Copies stdin into fd, reading at most kMaxBytes + 1 bytes. Returns the bytes
// written, or -1 when reading or writing failed or the input was too long.
int64_t copyStdin(int fd) {
  static std::vector<char> buf(1 << 20);
  int64_t total = 0;
  for (;;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(buf.size(), kMaxBytes + 1 - total));
    if (want == 0) return -1;  // more than the cap arrived
    ssize_t n = read(0, buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return total;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(fd, buf.data() + off, n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      off += w;
    }
    total += n;
  }
}

// ---- sub-commands -----------------------------------------------------------------

struct Entry {
  std::string name;
  bool dir = false;
  int64_t size = 0;
  int64_t mtime = 0;
};

int fsList(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) die("io", "cannot open this folder");
  std::vector<std::pair<std::string, unsigned char>> names;
  errno = 0;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    names.emplace_back(e->d_name, e->d_type);
    errno = 0;
  }
  bool failed = errno != 0;
  int dfd = dirfd(d);
  if (failed) {
    closedir(d);
    die("io", "cannot open this folder");
  }
  std::sort(names.begin(), names.end());
  bool truncated = names.size() > kMaxEntries;
  if (truncated) names.resize(kMaxEntries);

  std::vector<Entry> items;
  items.reserve(names.size());
  for (auto& [name, type] : names) {
    Entry it;
    it.name = name;
    if (type == DT_UNKNOWN) {
      struct stat ls;
      if (fstatat(dfd, name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0) it.dir = S_ISDIR(ls.st_mode);
    } else {
      it.dir = type == DT_DIR;
    }
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, 0) == 0) {
      it.dir = S_ISDIR(st.st_mode);
      it.size = st.st_size;
      it.mtime = st.st_mtim.tv_sec;
    }
    items.push_back(std::move(it));
  }
  closedir(d);

  std::vector<std::string> keys;
  keys.reserve(items.size());
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    order[i] = i;
    keys.push_back(lowerName(items[i].name));
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (items[a].dir != items[b].dir) return items[a].dir;
    return keys[a] < keys[b];
  });

  Json entries = Json::array();
  for (size_t i : order) {
    const Entry& it = items[i];
    Json rec = Json::object();
    rec["name"] = it.name;
    rec["dir"] = it.dir;
    rec["size"] = it.size;
    rec["mtime"] = it.mtime;
    entries.push_back(std::move(rec));
  }
  Map reply{{"entries", std::move(entries)}, {"ok", true}, {"path", path}, {"truncated", truncated}};
  out(Json(reply));
  return 0;
}

int fsRead(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) die("io", "cannot open this file");
  int64_t size = st.st_size;
  if (size > kMaxText) {
    out(Json(Map{{"kind", "large"}, {"ok", true}, {"size", size}}));
    return 0;
  }
  // Non-blocking open so that a pipe without a writer cannot hold us; the read
  // stops after the cap, so a device that never ends counts as large.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) die("io", "cannot read this file");
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string data;
  char buf[65536];
  bool tooLong = false;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      die("io", "cannot read this file");
    }
    if (n == 0) break;
    data.append(buf, n);
    if (static_cast<int64_t>(data.size()) > kMaxText) {
      tooLong = true;
      break;
    }
  }
  close(fd);
  if (tooLong) {
    out(Json(Map{{"kind", "large"}, {"ok", true}, {"size", size}}));
    return 0;
  }
  if (data.find('\0') != std::string::npos || !utf8Valid(data)) {
    out(Json(Map{{"kind", "binary"}, {"ok", true}, {"size", size}}));
    return 0;
  }
  out(Json(Map{{"kind", "text"}, {"ok", true}, {"size", size}, {"text", data}}));
  return 0;
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Any size: the reader streams the bytes to disk as they come (one that holds them all sets
// its own limit), so only its disk bounds a download.
int fsCat(const std::string& path) {
  // A reader that goes away must end us with status 1, not a signal.
  signal(SIGPIPE, SIG_IGN);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return 1;
  }
  bool useSendfile = true;
  std::vector<char> buf;
  for (;;) {
    if (useSendfile) {
      ssize_t n = sendfile(1, fd, nullptr, 1 << 20);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == EINVAL || errno == ENOSYS) {
        useSendfile = false;  // not every pair of files can use it
        continue;
      }
      close(fd);
      return 1;
    }
    if (buf.empty()) buf.resize(1 << 20);
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return 1;
    }
    if (n == 0) break;
    if (!writeAll(1, buf.data(), static_cast<size_t>(n))) {
      close(fd);
      return 1;
    }
  }
  close(fd);
  return 0;
}

bool moveNoReplace(const std::string& from, const std::string& to);

// `keep`: an existing file (or link) at the path stays as it is and the upload is refused,
// so the app can ask before anything on the server is replaced.
int fsPut(const std::string& path, bool keep) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) die("bad_path", "that is a folder");

  // A link to a file is kept: the new bytes replace its target. A dangling
  // link is replaced by the new file itself.
  std::string target = path;
  struct stat ls;
  if (lstat(path.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }

  std::string tmp;
  int fd = openTemp(target, 0600, tmp);
  if (fd < 0) die("io", "cannot write in this folder");
  guardPending(tmp);

  int64_t n = copyStdin(fd);
  bool closed = close(fd) == 0;
  if (n < 0 || !closed) {
    dropPending();
    die("io", kUploadFailed);
  }
  mode_t mode = 0644;
  if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 0777;
  chmod(tmp.c_str(), mode);
  if (keep) {
    if (!moveNoReplace(tmp, target)) {
      const bool there = errno == EEXIST;
      dropPending();
      if (there) die("exists", "a file of that name is already there");
      die("io", "cannot save the file");
    }
  } else if (rename(tmp.c_str(), target.c_str()) != 0) {
    dropPending();
    die("io", "cannot save the file");
  }
  gPending = 0;
  out(Json(Map{{"ok", true}, {"size", n}}));
  return 0;
}

// The attachment's name part: last component, safe characters only, no
// leading dots, at most its last 80 characters.
std::string attachmentName(const std::string& given) {
  std::string base = given;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.empty()) {
    base = ".";
  } else if (base != "/") {
    auto slash = base.rfind('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
  }
  std::string clean;
  for (size_t i = 0; i < base.size();) {
    size_t n = decodeRune(base, i).len;
    unsigned char c = static_cast<unsigned char>(base[i]);
    if (n == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '_' || c == '-')) {
      clean += static_cast<char>(c);
    } else {
      clean += '_';
    }
    i += n;
  }
  size_t dots = clean.find_first_not_of('.');
  clean = dots == std::string::npos ? "" : clean.substr(dots);
  if (clean.empty()) clean = "file";
  if (clean.size() > kMaxNamePart) clean = clean.substr(clean.size() - kMaxNamePart);
  return clean;
}

// rename() that never replaces an existing file; link() where the file system
// cannot do that.
bool moveNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

void removeOldAttachments(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  int dfd = dirfd(d);
  int64_t now = nowUnix();
  std::vector<std::string> old;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (now - st.st_mtim.tv_sec > kAttachmentAge) old.emplace_back(e->d_name);
  }
  for (auto& n : old) {
    if (unlinkat(dfd, n.c_str(), 0) != 0) unlinkat(dfd, n.c_str(), AT_REMOVEDIR);
  }
  closedir(d);
}

int fsAttach(const std::string& given) {
  requireHome();
  std::string dir = joinPath(vlhostDir(), "uploads");
  if (!makeDirs(dir)) die("io", "cannot store attachments on this host");
  removeOldAttachments(dir);

  time_t now = static_cast<time_t>(nowUnix());
  struct tm lt;
  localtime_r(&now, &lt);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &lt);
  std::string path = childPath(dir, std::string(stamp) + "-" + attachmentName(given));

  // Written beside its name and moved there whole, so a killed upload leaves only a
  // temporary that the next attach removes; an attachment is never replaced.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) die("io", "cannot store the attachment");
  removeStaleTempsIn(dir);
  std::string tmp;
  int fd = openTemp(path, 0600, tmp);
  if (fd < 0) die("io", "cannot store the attachment");
  guardPending(tmp);
  int64_t n = copyStdin(fd);
  bool closed = close(fd) == 0;
  if (n <= 0 || !closed) {
    dropPending();
    die("io", kUploadFailed);
  }
  if (!moveNoReplace(tmp, path)) {
    dropPending();
    die("io", "cannot store the attachment");
  }
  gPending = 0;
  out(Json(Map{{"ok", true}, {"path", path}, {"size", n}}));
  return 0;
}

struct FsFlags {
  std::string path;  // cleaned
  std::string name;
  bool keep = false;
};

FsFlags parseFsFlags(const std::string&, const Args& rest) {
  FlagSet flags("fs");
  std::string* path = flags.stringFlag("path", "", "absolute path");
  std::string* name = flags.stringFlag("name", "", "attachment name");
  bool* keep = flags.boolFlag("new", false, "put: never replace an existing file");
  if (auto complaint = flags.parse(rest)) die("usage", *complaint);
  return {cleanPath(*path), *name, *keep};
}

// Every word but "attach" (unknown ones too) needs an absolute -path first.
void requireAbsolutePath(const std::string& sub, const FsFlags& f) {
  if (sub == "attach") return;
  if (f.path.empty() || f.path[0] != '/') die("bad_path", "path must be absolute");
}

constexpr SubCommand<FsFlags> kFsSubs[] = {
    {"attach", [](const FsFlags& f) { return fsAttach(f.name); }},
    {"list", [](const FsFlags& f) { return fsList(f.path); }},
    {"read", [](const FsFlags& f) { return fsRead(f.path); }},
    {"cat", [](const FsFlags& f) { return fsCat(f.path); }},
    {"put", [](const FsFlags& f) { return fsPut(f.path, f.keep); }},
};
constexpr Group<FsFlags> kFs{"fs", false, parseFsFlags, requireAbsolutePath, kFsSubs};

}  // namespace

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    std::string_view part = p.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string outp = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) outp += '/';
    outp += parts[k];
  }
  return outp.empty() ? "." : outp;
}

int runFs(const Args& args) { return runGroup(kFs, args); }

}  // namespace vlhost

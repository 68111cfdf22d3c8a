// The home folder, our folder in it, and the paths built from them.
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "file_read.h"
#include "paths.h"
#include "reply.h"
#include "system.h"
#include "text.h"

namespace vlhost {

namespace {
// Our own line of the password file, read as a file: a static binary has no NSS.
std::string passwdHome() {
  std::vector<std::string> lines;
  // A read failure is not reported: no lines means no match, and the caller gets an empty home.
  readLines(sysPath("/etc/passwd"), lines, nullptr);
  std::string uid = std::to_string(getuid());
  for (const auto& l : lines) {
    // name:password:uid:gid:gecos:home:shell
    std::vector<std::string> f = splitOn(l, ':');
    // For uid 1000, the line "app:x:1000:1000::/home/app:/bin/sh" gives /home/app. Shorter lines
    // are skipped before their fields are touched.
    if (f.size() >= 6 && f[2] == uid && !f[5].empty()) return f[5];
  }
  return "";
}
}  // namespace

std::string homeDir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  // The password file is read at most once per process, and only when HOME is of no use; HOME
  // itself is looked up on every call.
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
  // Exactly one slash joins the parts: "a/" and "/b" give "a/b".
  if (p.back() != '/') p += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  p += b;
  return p;
}

std::string vlhostDir() { return joinPath(homeDir(), ".vlhost"); }

// Works from the deepest folder upwards: missing parents are made first by recursion. stat follows
// links, so a link to a folder counts as one.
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
  // Another process may have made the folder since the first stat. A trailing slash also ends
  // here, because "x/" has already been made as the parent "x".
  if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  return false;
}

std::string authorizedKeysPath() { return joinPath(joinPath(homeDir(), ".ssh"), "authorized_keys"); }

}  // namespace vlhost

// The app's device keys in ~/.ssh/authorized_keys. A device line is known by its
// comment "velmora:<device>"; every other line is kept exactly and never shown.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include "atomic_write.h"
#include "commands.h"
#include "file_read.h"
#include "flags.h"
#include "json.h"
#include "paths.h"
#include "reply.h"
#include "text.h"

namespace vlhost {

namespace {
constexpr size_t kMaxKeyInput = 8192;
constexpr std::string_view kDevicePrefix = "velmora:";

bool isDeviceLine(const std::string& line) {
  static const RE2 re("^(ecdsa-sha2-nistp256|ssh-ed25519) [A-Za-z0-9+/=]{40,1000} velmora:[A-Za-z0-9._-]{1,64}$");
  return RE2::FullMatch(line, re);
}

Json records(const std::vector<std::string>& lines) {
  Json keys = Json::array();
  for (const auto& l : lines) {
    auto f = fields(l);
    if (f.size() != 3 || f[2].compare(0, kDevicePrefix.size(), kDevicePrefix) != 0) continue;
    Json r = Json::object();
    r["device"] = f[2].substr(kDevicePrefix.size());
    r["key"] = f[1];
    r["type"] = f[0];
    keys.push_back(std::move(r));
  }
  return keys;
}

// The current lines; a file that cannot be read whole ends the request untouched.
// `exists` tells a missing file.
std::vector<std::string> currentLines(bool* exists = nullptr) {
  requireHome();
  std::string path = authorizedKeysPath();
  std::vector<std::string> lines;
  std::string err;
  if (!readLines(path, lines, &err)) die("io", err);
  if (exists) {
    struct stat st;  // a dangling link counts as missing
    *exists = stat(path.c_str(), &st) == 0;
  }
  return lines;
}

// `lines`: what the file holds now (as read, or as just written).
void reply(const std::vector<std::string>& lines, bool already = false) {
  Map m{{"keys", records(lines)}, {"ok", true}};
  if (already) m["already"] = true;
  out(Json(m));
}

// Replaces the whole file. A symlinked file is written beside the file it points
// to and renamed onto that, so the link stays; a dangling link is replaced.
std::optional<std::string> writeKeys(const std::vector<std::string>& lines) {
  std::string path = authorizedKeysPath();
  std::string dir = joinPath(homeDir(), ".ssh");
  if (!makeDirs(dir)) return pathError("mkdir", dir, errno);
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  text += '\n';
  std::string target = path;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  std::string err;
  removeStaleLegacyTemps(target, ".vl-new.");
  if (!writeFileAtomic(target, text, &err)) return err;
  return std::nullopt;
}

// Holds an exclusive lock on a file beside authorized_keys until the request
// ends, so that two changes at once (two devices) cannot lose each other's line.
// Taken before the file is read; the lock goes with the process. Without `create`
// a missing folder is left missing (false: there is no file to change).
bool lockKeys(bool create) {
  requireHome();
  std::string dir = joinPath(homeDir(), ".ssh");
  struct stat st;
  if (!create && stat(dir.c_str(), &st) != 0 && errno == ENOENT) return false;
  if (!makeDirs(dir)) die("io", pathError("mkdir", dir, errno));
  std::string path = authorizedKeysPath() + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) die("io", pathError("open", path, errno));
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) die("io", pathError("lock", path, errno));
  }
  return true;
}

int keysAdd(const Args&) {
  StdinRead in = readStdin(kMaxKeyInput);  // a read error ends the input
  std::string line = trim(in.data);
  if (in.overLimit || !isDeviceLine(line)) die("bad_key", "not a device key line");
  std::string key = fields(line)[1];
  lockKeys(true);
  auto lines = currentLines();
  for (const auto& l : lines) {
    auto f = fields(l);
    if (f.size() >= 2 && f[1] == key) {
      reply(lines, true);
      return 0;
    }
  }
  lines.push_back(line);
  if (auto err = writeKeys(lines)) die("io", *err);
  reply(lines);
  return 0;
}

int keysRemove(const Args& args) {
  FlagSet flags("keys remove");
  std::string* device = flags.stringFlag("device", "", "device name");
  (void)flags.parse(args);  // an unparsable flag leaves the device empty
  if (device->empty()) die("usage", "device is required");
  bool exists = false;
  std::vector<std::string> lines;
  if (lockKeys(false)) lines = currentLines(&exists);
  if (exists) {
    std::string comment = std::string(kDevicePrefix) + *device;
    std::vector<std::string> kept;
    for (auto& l : lines) {
      auto f = fields(l);
      if (!(f.size() == 3 && f[2] == comment)) kept.push_back(std::move(l));
    }
    if (auto err = writeKeys(kept)) die("io", *err);
    lines = std::move(kept);
  }
  reply(lines);
  return 0;
}

int keysList(const Args&) {
  reply(homeDir().empty() ? std::vector<std::string>{} : readLines(authorizedKeysPath()));
  return 0;
}

// No flags of the group's own: "remove" reads its -device itself.
constexpr SubCommand<Args> kKeysSubs[] = {
    {"list", keysList},
    {"add", keysAdd},
    {"remove", keysRemove},
};
constexpr Group<Args> kKeys{"keys", false, wordsAfterSub, nullptr, kKeysSubs};
}  // namespace

int runKeys(const Args& args) { return runGroup(kKeys, args); }

}  // namespace vlhost

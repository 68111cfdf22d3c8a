// Git checkpoints: parentless commits of the whole working tree under
// refs/vlhost/<agent>/, built with a private index so that the user's HEAD,
// branch and staging area never move.
#include "checkpoint.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "agent_state.h"
#include "atomic_write.h"
#include "paths.h"
#include "programs.h"
#include "text.h"

namespace vlhost {

namespace {

constexpr const char* kAuthorName = "Velmora";
constexpr const char* kAuthorEmail = "checkpoint@velmora.invalid";
constexpr size_t kMaxUntrackedPaths = 20000;
constexpr int64_t kMaxUntrackedFile = 26214400;
constexpr int64_t kMaxUntrackedTotal = 209715200;

std::string trimmed(const std::string& s) { return trim(s); }

GitOut gitPlain(const std::string& dir, const std::vector<std::string>& args, bool trimOut = true) {
  std::vector<std::string> a{"-C", dir};
  a.insert(a.end(), args.begin(), args.end());
  RunResult r = runCapture("", std::chrono::milliseconds(0), "git", a, {"GIT_TERMINAL_PROMPT=0"}, false);
  return {trimOut ? trimmed(r.output) : r.output, r.error};
}

bool isHex40(const std::string& s) {
  return s.size() == 40 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string utcStamp(bool nanos) {
  auto now = std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1000000000);
  struct tm t;
  gmtime_r(&secs, &t);
  char buf[64];
  strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &t);
  std::string s = buf;
  if (nanos) {
    char frac[16];
    snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(ns % 1000000000));
    s += frac;
  }
  return s;
}

// One private index name per operation, so that two operations never share one.
// Git makes the file itself; indexes (and git's locks of them) left by a killed
// operation go first. Called under the agent's lock.
std::string privateIndex(const std::string& folder, const char* base) {
  std::string target = joinPath(folder, base);
  removeStaleTemps(target, true);
  return tempPathFor(target);
}

// The agent's checkpoint lock, held for a whole snapshot or undo.
class AgentLock {
 public:
  explicit AgentLock(const std::string& folder) {
    makeDirs(folder);
    fd_ = ::open(joinPath(folder, "checkpoint.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~AgentLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  AgentLock(const AgentLock&) = delete;
  AgentLock& operator=(const AgentLock&) = delete;

 private:
  int fd_ = -1;
};

struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() { ::unlink(path.c_str()); }
};

std::optional<std::string> snapshotLocked(const std::string& top, const std::string& folder, const std::string& agent,
                                          const std::string& label, std::string& commit) {
  std::string index = privateIndex(folder, "checkpoint.index");
  RemoveOnExit cleanup{index};

  GitOut listing = gitPlain(top, {"ls-files", "-z", "--others", "--exclude-standard"}, false);
  if (!listing.error) {
    size_t pieces = std::count(listing.out.begin(), listing.out.end(), '\0') + 1;
    if (pieces > kMaxUntrackedPaths) return std::string("too many untracked files for a checkpoint");
    int64_t sum = 0;
    size_t start = 0;
    while (start < listing.out.size()) {
      size_t end = listing.out.find('\0', start);
      if (end == std::string::npos) end = listing.out.size();
      std::string path = listing.out.substr(start, end - start);
      start = end + 1;
      if (path.empty()) continue;
      struct stat st;
      if (::lstat(joinPath(top, path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (st.st_size > kMaxUntrackedFile) return std::string("a large untracked file; no checkpoint");
      sum += st.st_size;
    }
    if (sum > kMaxUntrackedTotal) return std::string("untracked files too large for a checkpoint");
  }

  GitOut r = gitIn(top, index, {"read-tree", "--empty"});
  if (r.error) return r.error;
  r = gitIn(top, index, {"add", "-A", "."});
  if (r.error) return r.error;
  r = gitIn(top, index, {"write-tree"});
  if (r.error) return r.error;
  std::string tree = r.out;
  r = gitIn(top, index, {"commit-tree", tree, "-m", "Velmora checkpoint: " + label});
  if (r.error || !isHex40(r.out)) return std::string("could not record the files");
  commit = r.out;
  GitOut u = gitIn(top, index, {"update-ref", "refs/vlhost/" + agent + "/" + label, commit});
  if (u.error) return u.error;
  pruneCheckpoints(top, agent, 50);
  return std::nullopt;
}

// Removes top/<path> without following a link in any component, so a folder
// that became a link never leads the removal out of the project.
void removeBeneath(int topFd, const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream ss(path);
  for (std::string p; std::getline(ss, p, '/');)
    if (!p.empty()) parts.push_back(p);
  if (parts.empty()) return;
  int fd = ::dup(topFd);
  for (size_t i = 0; i + 1 < parts.size() && fd >= 0; ++i) {
    int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return;
  ::unlinkat(fd, parts.back().c_str(), 0);
  ::close(fd);
}

}  // namespace

GitOut gitIn(const std::string& top, const std::string& index, const std::vector<std::string>& args, bool trimOut) {
  std::vector<std::string> a{"-C", top};
  a.insert(a.end(), args.begin(), args.end());
  std::string email = kAuthorEmail;
  RunResult r = runCapture("", std::chrono::milliseconds(0), "git", a,
                           {"GIT_INDEX_FILE=" + index, "GIT_TERMINAL_PROMPT=0", std::string("GIT_AUTHOR_NAME=") + kAuthorName,
                            "GIT_AUTHOR_EMAIL=" + email, std::string("GIT_COMMITTER_NAME=") + kAuthorName,
                            "GIT_COMMITTER_EMAIL=" + email},
                           false);
  return {trimOut ? trimmed(r.output) : r.output, r.error};
}

std::optional<std::string> snapshot(const std::string& projectDir, const std::string& agent, const std::string& label,
                                    std::string& commit) {
  GitOut top = gitPlain(projectDir, {"rev-parse", "--show-toplevel"});
  if (top.error || top.out.empty()) return std::string("not a git project");
  auto folder = agentDir(agent);
  if (!folder) return std::string(kInvalidAgentId);
  AgentLock lock(*folder);
  return snapshotLocked(top.out, *folder, agent, label, commit);
}

std::string checkpoint(const std::string& projectDir, const std::string& agentId) {
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string commit;
  };
  auto slot = std::make_shared<Slot>();
  std::thread([slot, projectDir, agentId] {
    std::string commit;
    if (snapshot(projectDir, agentId, utcStamp(true), commit)) commit.clear();
    std::lock_guard<std::mutex> g(slot->m);
    slot->commit = commit;
    slot->done = true;
    slot->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> g(slot->m);
  // a slow checkpoint never holds the message back; its ref still lands later
  if (!slot->cv.wait_for(g, checkpointWait(), [&] { return slot->done; })) return "";
  return slot->commit;
}

std::chrono::milliseconds& checkpointWaitSetting() {
  static std::chrono::milliseconds wait{20000};
  return wait;
}
std::chrono::milliseconds checkpointWait() { return checkpointWaitSetting(); }

void pruneCheckpoints(const std::string& top, const std::string& agent, size_t keep) {
  GitOut refs = gitPlain(top, {"for-each-ref", "--format=%(refname)", "refs/vlhost/" + agent + "/"});
  if (refs.error) return;
  std::vector<std::string> names;
  std::stringstream ss(refs.out);
  for (std::string n; ss >> n;) names.push_back(n);
  std::sort(names.begin(), names.end());
  for (size_t i = 0; names.size() - i > keep; ++i) gitPlain(top, {"update-ref", "-d", names[i]});
}

std::optional<std::string> undoTo(const std::string& projectDir, const std::string& agent, const std::string& commit,
                                  std::string& saved) {
  if (!isHex40(commit)) return std::string("unknown checkpoint");
  GitOut top = gitPlain(projectDir, {"rev-parse", "--show-toplevel"});
  if (top.error || top.out.empty()) return std::string("not a git project");
  GitOut owned = gitPlain(top.out, {"for-each-ref", "--format=%(objectname)", "refs/vlhost/" + agent + "/"});
  std::string list = owned.error ? "" : owned.out;
  std::stringstream ss(list);
  bool ours = false;
  for (std::string n; ss >> n;) ours = ours || n == commit;
  if (!ours) return std::string("that checkpoint does not belong to this chat");
  auto folder = agentDir(agent);
  if (!folder) return std::string(kInvalidAgentId);

  AgentLock lock(*folder);
  if (auto err = snapshotLocked(top.out, *folder, agent, "before-undo-" + utcStamp(false), saved)) return err;
  std::string index = privateIndex(*folder, "undo.index");
  RemoveOnExit cleanup{index};
  GitOut added = gitIn(top.out, index, {"diff", "--name-only", "--no-renames", "--diff-filter=A", "-z", commit, saved}, false);
  if (added.error) return added.error;
  int topFd = ::open(top.out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (topFd >= 0) {
    size_t start = 0;
    const std::string& out = added.out;
    while (start < out.size()) {
      size_t end = out.find('\0', start);
      if (end == std::string::npos) end = out.size();
      std::string path = out.substr(start, end - start);
      start = end + 1;
      if (path.empty() || path[0] == '/' || path.find("..") != std::string::npos) continue;
      removeBeneath(topFd, path);
    }
    ::close(topFd);
  }
  GitOut r = gitIn(top.out, index, {"read-tree", commit});
  if (r.error) return r.error;
  r = gitIn(top.out, index, {"checkout-index", "-a", "-f"});
  if (r.error) return r.error;
  return std::nullopt;
}

}  // namespace vlhost

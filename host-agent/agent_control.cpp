// The agent sub-commands that follow and steer a supervised agent: attach,
// send, list, stop, undo and apply.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent.h"
#include "agent_state.h"
#include "cache.h"
#include "checkpoint.h"
#include "file_read.h"
#include "json.h"
#include "paths.h"
#include "reply.h"
#include "text.h"

namespace vlhost {

namespace {

constexpr size_t kSendLimit = 8388608;

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ended(const AgentState& s, const std::string& id) {
  return s.status == "exited" || s.pid <= 0 || !isOurSupervisor(s.pid, id);
}

// False when the reader has gone.
bool printReset(int64_t generation) {
  Json r;
  r["generation"] = generation;
  r["subtype"] = "reset";
  r["type"] = "vlhost";
  std::string line = encode(r, false);
  line += '\n';
  return writeAll(1, line.data(), line.size());
}

// Waits up to `ms` and tells whether stdout's reader has gone meanwhile: a
// closed pipe, a hung-up socket or channel, or no stdout at all. A quiet agent
// gives no write that could fail, so without this an attach whose app has gone
// would follow the file for as long as the agent lives.
bool readerGone(int ms) {
  pollfd p{1, 0, 0};
  int n = ::poll(&p, 1, ms);
  if (n < 0 && errno == EINTR) return false;
  if (n < 0) return true;
  return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// Follows events.jsonl until the agent has ended or the reader has gone. A
// file that was emptied or a generation that moved while we follow starts the
// stream over with a reset.
}  // namespace

int agentAttach(const AgentFlags& f) {
  // started without a stdout: nobody would ever read the stream
  if (::fcntl(1, F_GETFD) < 0) return 0;
  std::string folder = requireAgentDir(f);
  ::signal(SIGPIPE, SIG_IGN);
  int64_t from = f.from;
  std::optional<int64_t> openGen;
  if (auto st = readState(folder)) {
    openGen = st->generation;
    if (f.gen >= 0 && f.gen != st->generation) {
      if (!printReset(st->generation)) return 0;
      from = 0;
    }
  }
  std::string path = joinPath(folder, "events.jsonl");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("no_agent", "agent has not been started");

  std::string buf(1 << 20, '\0');
  std::string partial;
  int64_t index = 0;
  off_t offset = 0;
  int endCount = 0;
  // Starts the stream over at the new file's first line.
  auto restart = [&](int64_t gen) {
    if (!printReset(gen)) return false;
    openGen = gen;
    ::close(fd);
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    offset = 0;
    index = 0;
    from = 0;
    partial.clear();
    endCount = 0;
    return fd >= 0;
  };
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      // The supervisor names the new generation in the state before it
      // writes the emptied file's first line, so bytes read from the new file
      // always come with a raised generation, however far behind we were.
      std::optional<AgentState> st = readState(folder);
      if (st && !openGen) openGen = st->generation;
      if (st && st->generation > *openGen) {
        if (!restart(st->generation)) return 0;
        continue;
      }
      offset += n;
      size_t start = 0;
      std::string_view chunk(buf.data(), static_cast<size_t>(n));
      while (start < chunk.size()) {
        size_t nl = chunk.find('\n', start);
        if (nl == std::string_view::npos) {
          partial.append(chunk.substr(start));
          break;
        }
        bool show = index >= from;
        if (show) {
          std::string line = partial;
          line.append(chunk.substr(start, nl - start + 1));
          if (!writeAll(1, line.data(), line.size())) {
            ::close(fd);
            return 0;
          }
        }
        partial.clear();
        ++index;
        endCount = 0;
        start = nl + 1;
      }
      continue;
    }
    // end of the file as it is now
    std::optional<AgentState> st = readState(folder);
    struct stat fst;
    bool shrunk = ::stat(path.c_str(), &fst) == 0 && fst.st_size < offset;
    // Generations only rise; a lower one is a state not yet rewritten after a
    // shrink we already answered.
    bool regenerated = st && openGen && st->generation > *openGen;
    if (shrunk || regenerated) {
      // The supervisor empties the file before it writes the raised
      // generation, so a shrink seen first means the next generation; taking
      // the stale one would print a second reset and the lines twice.
      int64_t gen = regenerated ? st->generation
                    : openGen   ? *openGen + 1
                    : st        ? st->generation
                                : 0;
      if (!restart(gen)) return 0;
      continue;
    }
    if (st && !openGen) openGen = st->generation;
    if (st && ended(*st, f.id)) {
      if (++endCount >= 4) break;
    }
    // the 120 ms between polls of the file, ended early by a reader that goes
    if (readerGone(120)) break;
  }
  ::close(fd);
  return 0;
}

int agentSend(const AgentFlags& f) {
  std::string folder = requireAgentDir(f);
  StdinRead in = readStdin(kSendLimit);
  if (in.error || in.data.empty()) die("bad_input", "nothing to send");
  // a cut line would reach the agent as broken input
  if (in.overLimit) die("bad_input", "the input is larger than 8 MiB");
  std::string sock = joinPath(folder, "in.sock");
  std::string err;
  if (!socketPathFits(sock, &err)) die("io", err);
  std::string data = std::move(in.data);
  if (data.back() == '\n') data.pop_back();  // sendLine ends it with one
  if (auto e = sendLine(folder, data)) {
    if (e->rfind("write ", 0) == 0) die("io", *e);
    die("not_running", "agent is not running");
  }
  out(Json(Map{{"ok", true}}));
  return 0;
}

int agentList(const AgentFlags&) {
  Json list = Json::array();
  for (const auto& s : listAgents()) list.push_back(s.toJson());
  out(Json(Map{{"agents", list}, {"ok", true}}));
  return 0;
}

int agentStop(const AgentFlags& f) {
  std::string folder = requireAgentDir(f);
  auto st = readState(folder);
  if (st && st->pid > 0 && isOurSupervisor(st->pid, f.id)) {
    ::kill(static_cast<pid_t>(st->pid), SIGTERM);
    out(Json(Map{{"ok", true}}));
  } else {
    out(Json(Map{{"already", true}, {"ok", true}}));
  }
  return 0;
}

int agentUndo(const AgentFlags& f) {
  std::string folder = requireAgentDir(f);
  std::string err;
  auto st = readState(folder, &err);
  if (!st) die("no_agent", err);
  if (st->status == "working" && st->pid > 0 && isOurSupervisor(st->pid, f.id))
    die("busy", "wait until Claude has finished");
  std::string saved;
  if (auto e = undoTo(st->dir, f.id, f.ref, saved)) die("undo", *e);
  out(Json(Map{{"ok", true}, {"saved", saved}}));
  return 0;
}

int agentApply(const AgentFlags& f) {
  if (!isAgentMode(f.mode)) die("bad_mode", "mode " + quote(f.mode) + " is not allowed");
  std::string folder = requireAgentDir(f);
  Json usage = nullptr;
  Json cache;
  if (readCache("usage", 604800, cache) && cache.contains("info")) usage = cache["info"];
  auto st = readState(folder);
  if (st && agentRunning(*st)) {
    const std::string& current = st->wanted.empty() ? st->mode : st->wanted;
    if (f.mode != current) applyMode(folder, f.mode, *st);
    out(Json(Map{{"effort", st->effort}, {"model", st->model}, {"ok", true}, {"running", true}, {"usage", usage}}));
  } else {
    out(Json(Map{{"ok", true}, {"running", false}, {"usage", usage}}));
  }
  return 0;
}

}  // namespace vlhost

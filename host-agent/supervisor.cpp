/*
 * Runs one agent command-line process as a child and stays beside it until it ends, so that
 * clients can talk to it through a Unix socket in the agent's folder. Socket lines are checked,
 * forwarded to the agent's stdin and recorded. The agent's stdout lines are appended to
 * events.jsonl and also drive the status, mode and session in state_. Reader, connection and idle
 * threads share that state under mu_, while a writer thread with its own lock puts snapshots on
 * disk. The order matters: lock and state first, then the agent, the "started" record, the socket,
 * and at the end "exited".
 */
#include "supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "agent.h"
#include "cache.h"
#include "chatlog.h"
#include "checkpoint.h"
#include "envfile.h"
#include "file_read.h"
#include "guard.h"
#include "json.h"
#include "paths.h"
#include "system.h"
#include "text.h"
#include "version.h"
#include "vlproc/child.h"
#include "vlproc/search.h"

namespace vlhost {

// ---- clock -----------------------------------------------------------------------

int64_t SystemClock::now() { return nowUnix(); }

// Returns true once time t is reached and false once wake() was called. The remaining time is
// computed again after each wait, so an early wakeup or a clock that was set back only leads to
// another wait.
bool SystemClock::sleepUntil(int64_t t) {
  std::unique_lock<std::mutex> l(mu_);
  while (!woken_) {
    int64_t left = t - now();
    if (left <= 0) return true;
    cv_.wait_for(l, std::chrono::seconds(left));
  }
  return false;
}

// woken_ is not reset here or in sleepUntil(), so a wake that comes before the sleep is not lost:
// the next sleepUntil() returns false at once, even for a time already past.
void SystemClock::wake() {
  std::lock_guard<std::mutex> l(mu_);
  woken_ = true;
  cv_.notify_all();
}

namespace {

// The agent's stderr goes to this same descriptor. Writing text and newline in one call and
// flushing at once keeps our lines whole and in order among the agent's.
void logLine(const std::string& s) {
  std::string line = s + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// A validating single pass over the line that copies only the few texts it
// keeps; no document is built, so a 10 MB line costs no second 10 MB.
class FieldScanner {
 public:
  FieldScanner(std::string_view s, LineFields& f) : p_(s.data()), e_(s.data() + s.size()), f_(f) {}

  // Walks the JSON with an explicit stack instead of recursion. The outer loop reads one value or
  // opens a container; the inner loop then closes containers until a comma leads to the next
  // value. Fields are filled on the way, so after a false return they may be half set, and
  // lineFields() throws them away.
  bool run() {
    // frames: 'o' object, 'a' array, 'r' the top-level "request" object
    std::vector<char> stack;
    // The last key read, meaningful only while haveKey is true. Elements of an array have no key,
    // so haveKey is cleared there and an old key cannot be matched by mistake.
    std::string key;
    bool haveKey = false;
    for (;;) {
      ws();
      if (p_ >= e_) return false;
      // a value
      char c = *p_;
      std::string* into = nullptr;
      // Depth 1 is inside the outermost container. A "type" nested deeper, for example in a
      // message body, is not taken. When a key comes twice, the last string value wins.
      if (stack.size() == 1 && haveKey) {
        if (key == "type") into = &f_.type;
        else if (key == "subtype") into = &f_.subtype;
        else if (key == "session_id") into = &f_.sessionId;
        else if (key == "permissionMode") into = &f_.permissionMode;
      } else if (stack.size() == 2 && stack[1] == 'r' && haveKey && key == "subtype") {
        into = &f_.requestSubtype;
      }
      if (c == '{' || c == '[') {
        // In {"request":{"subtype":"can_use_tool"}} the stack becomes 'o', 'r', so the inner
        // "subtype" lands in requestSubtype and not in subtype. An array under "request" gets no
        // such mark.
        bool request = c == '{' && stack.size() == 1 && haveKey && key == "request";
        ++p_;
        stack.push_back(c == '[' ? 'a' : (request ? 'r' : 'o'));
        if (stack.size() > kMaxJsonDepth) return false;  // too deep: not a line we act on
        ws();
        // An empty container is already a complete value and goes on to the separator loop. This
        // is the one place where a bracket may close directly after opening; after a comma, as in
        // [1,], the "]" is read as a value and fails.
        if (p_ < e_ && *p_ == (c == '{' ? '}' : ']')) {
          ++p_;
          stack.pop_back();
        } else if (c == '{') {
          if (!readKey(key)) return false;
          haveKey = true;
          continue;
        } else {
          haveKey = false;
          continue;
        }
      } else if (c == '"') {
        if (into) {
          // str() appends, so the text is collected apart and then replaces the field. A repeated
          // key thus does not join two values.
          std::string v;
          if (!str(&v)) return false;
          *into = std::move(v);
        } else if (!str(nullptr)) {
          return false;
        }
      } else if (!scalar()) {
        return false;
      }
      // after a value: a separator, or the end of containers
      for (;;) {
        ws();
        // The outermost value is complete. Apart from whitespace nothing may follow it, so two
        // JSON values on one line are refused.
        if (stack.empty()) return p_ == e_;
        if (p_ >= e_) return false;
        char top = stack.back();
        if (*p_ == ',') {
          ++p_;
          if (top == 'a') {
            haveKey = false;
          } else {
            if (!readKey(key)) return false;
            haveKey = true;
          }
          break;
        }
        if (*p_ == (top == 'a' ? ']' : '}')) {
          ++p_;
          stack.pop_back();
          // The container just closed is itself a value of its parent, so the parent's comma or
          // closing bracket is looked for next.
          continue;
        }
        return false;
      }
    }
  }

 private:
  void ws() {
    while (p_ < e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  // Reads a quoted key and its colon and leaves p_ where the value, or whitespace before it,
  // begins.
  bool readKey(std::string& key) {
    ws();
    if (p_ >= e_ || *p_ != '"') return false;
    key.clear();
    if (!str(&key)) return false;
    ws();
    if (p_ >= e_ || *p_ != ':') return false;
    ++p_;
    return true;
  }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Moves p_ only when all four digits are valid.
  bool hex4(unsigned& v) {
    if (e_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p_[i]);
      if (h < 0) return false;
      v = v * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return true;
  }
  // p_ at the opening quote; `out` null: only checked
  bool str(std::string* out) {
    ++p_;
    for (;;) {
      // Plain text is copied in whole runs up to the next quote, backslash or control byte, not
      // byte by byte.
      const char* q = p_;
      while (q < e_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
      if (out) out->append(p_, q);
      p_ = q;
      // JSON demands that control characters in strings are escaped, so a raw one fails the line,
      // as does a string without its closing quote.
      if (p_ >= e_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      ++p_;  // backslash
      if (p_ >= e_) return false;
      char c = *p_++;
      char plain = 0;
      switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && e_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const char* save = p_;
            p_ += 2;
            unsigned lo;
            if (hex4(lo) && lo >= 0xDC00 && lo < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            else p_ = save;
          }
          // A half without its partner has no valid UTF-8 form, so the replacement character takes
          // its place.
          if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
          if (out) appendUTF8(*out, cp);
          continue;
        }
        default: return false;
      }
      if (out) *out += plain;
    }
  }
  bool lit(const char* w) {
    size_t n = std::strlen(w);
    if (static_cast<size_t>(e_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    p_ += n;
    return true;
  }
  bool digits() {
    const char* s = p_;
    while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > s;
  }
  // Follows the JSON number grammar. After a leading 0 no further digit is consumed, so "01" stops
  // at the 1, which the caller then refuses as a separator. The same holds for "truex" after
  // lit().
  bool scalar() {
    char c = *p_;
    if (c == 't') return lit("true");
    if (c == 'f') return lit("false");
    if (c == 'n') return lit("null");
    if (c == '-') ++p_;
    if (p_ >= e_) return false;
    if (*p_ == '0') ++p_;
    else if (!digits()) return false;
    if (p_ < e_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < e_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  const char* p_;
  const char* e_;
  LineFields& f_;
};

}  // namespace

// All fields are empty when the line is not valid JSON, so a damaged line matches none of the
// cases in handleAgentLine(). The fields are copies and outlive the line.
LineFields lineFields(std::string_view line) {
  LineFields f;
  FieldScanner scan(line, f);
  if (!scan.run()) f = LineFields{};
  return f;
}

// Finds the last line that is not blank, trims it and makes it valid UTF-8. For "one\ntwo \n\n",
// end moves back to 7, the newline at 3 is found, begin becomes 4 and the result is "two".
std::string lastLogLine(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t end = text.size();
  while (end > 0 && space(text[end - 1])) --end;
  // With only blank text end is 0; the extra tests keep end - 1 from wrapping round and give an
  // empty result.
  size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
  begin = begin == std::string_view::npos || end == 0 ? 0 : begin + 1;
  while (begin < end && space(text[begin])) ++begin;
  std::string line = validUtf8(text.substr(begin, end - begin));
  if (line.size() > kMaxExitError) {
    // Steps back while the byte at the cut is a UTF-8 continuation byte, so a character is dropped
    // whole and not split. The result may be up to three bytes below the limit.
    size_t cut = kMaxExitError;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  return line;
}

namespace {

// Reads fd to its end and hands every non-empty line, without its "\n", to
// `handle`; an unfinished last line counts when it is longer than one byte.
template <class Handle>
void forEachLine(int fd, Handle&& handle) {
  constexpr size_t kBuf = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kBuf]);
  std::string pending;  // an unfinished line
  for (;;) {
    ssize_t n = read(fd, buf.get(), kBuf);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop just like the end of the stream; what was pending is still
    // handled below.
    if (n <= 0) break;
    std::string_view chunk(buf.get(), static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      // A line that lies wholly in the buffer is passed on without a copy. The view is valid only
      // during the call, since the next read overwrites the buffer.
      if (pending.empty()) {
        if (nl >= 1) handle(chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        handle(std::string_view(pending));
        pending.clear();
        pending.shrink_to_fit();  // a long line's buffer is not kept
      }
      chunk.remove_prefix(nl + 1);
    }
  }
  if (pending.size() > 1) handle(std::string_view(pending));
}

// The reason an agent gave on its error output before it failed: the last
// line of supervisor.log (its tail is enough). Nothing when it cannot be read.
std::optional<std::string> logError(const std::string& path) {
  constexpr off_t kTail = 64 * 1024;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  // Only a regular file has a size and offsets to read its tail by.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  off_t from = st.st_size > kTail ? st.st_size - kTail : 0;
  std::string buf(static_cast<size_t>(st.st_size - from), '\0');
  size_t got = 0;
  // Reads at most the size seen by fstat. Text appended meanwhile is left out, and if the file
  // shrank, the zero read stops the loop and the buffer is cut to what arrived.
  while (got < buf.size()) {
    ssize_t n = pread(fd, buf.data() + got, buf.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  buf.resize(got);
  std::string line = lastLogLine(buf);
  if (line.empty()) return std::nullopt;
  return line;
}

// A value that is no object, a missing key and a value that is no string all give "", so callers
// can chain lookups without checking each step.
std::string jsonText(const Json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The name ends up on the agent's command line. It must start with a letter or digit, so it cannot
// look like an option: "abc-1[x]" passes, "-abc" does not.
bool validModel(const std::string& m) {
  if (m.empty() || m.size() > 64) return false;
  auto alnum = [](unsigned char c) { return std::isalnum(c) != 0; };
  if (!alnum(static_cast<unsigned char>(m[0]))) return false;
  for (unsigned char c : m)
    if (!(alnum(c) || c == '.' || c == '_' || c == '-' || c == '[' || c == ']')) return false;
  return true;
}

}  // namespace

// ---- supervisor ------------------------------------------------------------------

Supervisor::Supervisor(SupervisorOptions opts, Clock& clock, CheckpointFn cp)
    : opts_(std::move(opts)), clock_(clock), checkpoint_(std::move(cp)) {
  if (!checkpoint_) checkpoint_ = [](const std::string& d, const std::string& id) { return checkpoint(d, id); };
  folder_ = agentDir(opts_.id).value_or("");
}

// Joins the threads but does not wake them: run() must already have shut the listener and the
// connections and woken the clock. Descriptors that are closed earlier are set to -1 and skipped
// here.
Supervisor::~Supervisor() {
  stopWriter();
  if (acceptThread_.joinable()) acceptThread_.join();
  if (idleThread_.joinable()) idleThread_.join();
  for (auto& t : connThreads_)
    if (t.joinable()) t.join();
  for (int fd : {eventsFd_, lockFd_, agentIn_, agentOut_, listenFd_})
    if (fd >= 0) close(fd);
}

// Hands out a copy, since other threads may change state_ as soon as the lock is released.
AgentState Supervisor::state() {
  std::lock_guard<std::mutex> l(mu_);
  return state_;
}

bool Supervisor::prepare(int* status) {
  *status = 1;
  // One supervisor per agent folder. A replaced one may still be finishing
  // its end steps; give it a moment before giving up.
  std::string lockPath = joinPath(folder_, "supervisor.lock");
  // The lock belongs to this open descriptor and lasts until it is closed. Close-on-exec matters:
  // an agent that inherited it would keep the lock after the supervisor is gone.
  lockFd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  bool locked = false;
  // Up to 80 tries with 50 ms between them, about 4 seconds in all.
  for (int i = 0; lockFd_ >= 0 && i < 80 && !locked; ++i) {
    if (flock(lockFd_, LOCK_EX | LOCK_NB) == 0) locked = true;
    else usleep(50000);
  }
  if (!locked) {
    logLine("lock: another supervisor runs this agent (" + lockPath + ")");
    return false;
  }

  std::optional<AgentState> prev = readState(folder_);
  AgentState old = prev.value_or(AgentState{});
  AgentState s;
  s.id = opts_.id;
  s.provider = opts_.provider;
  s.dir = opts_.dir;
  s.args = opts_.args;
  s.env = opts_.env;
  s.guard = opts_.guard;
  s.pid = getpid();
  s.status = "starting";
  s.version = kVersion;
  // wanted is what the user asked for, mode is what the agent runs in. If the stored wanted is A
  // with mode B, another start with A keeps B, while a start with C sets both to C.
  s.wanted = opts_.mode;
  s.mode = opts_.mode;
  // The agent may have switched modes itself since the user last asked for one: keep its own.
  if (old.wanted == opts_.mode && old.mode != opts_.mode && isAgentMode(old.mode)) s.mode = old.mode;
  s.model = old.model;
  s.effort = old.effort;
  s.sessionId = old.sessionId;
  s.events = old.events;
  s.generation = old.generation;
  s.since = old.since;
  // Without a stored state this is the agent's first run, and only then does the resume option
  // choose the session. Later runs continue the stored one.
  if (old.id.empty()) {
    s.since = clock_.now();
    if (!opts_.resume.empty()) s.sessionId = opts_.resume;
  }

  std::string eventsPath = joinPath(folder_, "events.jsonl");
  // Append mode is needed when writeEvent() empties the file: the next write then lands at the new
  // end and not at the old offset behind a gap.
  eventsFd_ = open(eventsPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  struct stat st{};
  if (eventsFd_ < 0 || fstat(eventsFd_, &st) != 0) {
    logLine("events: " + pathError("open", eventsPath, errno));
    return false;
  }
  std::lock_guard<std::mutex> l(mu_);
  state_ = s;
  eventsSize_ = st.st_size;
  lastEvent_ = clock_.now();
  // Started last, so that a failed prepare() leaves no thread behind.
  writer_ = std::thread([this] { writerLoop(); });
  return true;
}

// ---- events -----------------------------------------------------------------------

void Supervisor::writeEvent(std::string_view line) {
  // The caller holds mu_. This string lives outside the block below because line may point into it
  // until the write.
  std::string replaced;
  // An overlong line is replaced by a short record with its size and type, so it still counts as
  // one event.
  if (line.size() > kMaxEventLine) {
    std::string original = lineFields(line).type;
    Map rec{{"bytes", static_cast<int64_t>(line.size())}, {"original", original},
            {"subtype", "trimmed"}, {"type", "vlhost"}};
    replaced = encode(Json(rec), true);
    line = replaced;
  }
  // The file is emptied rather than grown past its limit. Event numbers start again at 0 and
  // generation goes up by one, so a position is only meaningful as generation and number together.
  if (eventsSize_ + static_cast<int64_t>(line.size()) > kMaxEventsFile) {
    if (ftruncate(eventsFd_, 0) == 0) {
      eventsSize_ = 0;
      state_.events = 0;
      state_.generation += 1;
      // Readers learn of the new file from the state alone: it must name the
      // new generation before the file's first line, or an attach made now
      // would count the new lines in the old generation.
      saveState();
      // Waiting here with mu_ held cannot deadlock, because the writer thread takes only wmu_.
      flushState();
    }
  }
  // Text and newline go out in one call, so the line needs no copy just to add the newline.
  iovec iov[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>("\n"), 1}};
  ssize_t n;
  do n = writev(eventsFd_, iov, 2);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return;
  eventsSize_ += n;
  state_.events += 1;
  lastEvent_ = clock_.now();
}

void Supervisor::writeOwnRecord(const Json& record) { writeEvent(encode(record, true)); }

// "auto" marks an answer the supervisor gave itself, as opposed to a line that came over the
// socket.
void Supervisor::writeInputRecord(const Json& line, bool automatic) {
  Map rec{{"at", clock_.now()}, {"line", line}, {"subtype", "input"}, {"type", "vlhost"}};
  if (automatic) rec["auto"] = true;
  writeOwnRecord(Json(rec));
}

// Loops because a pipe may take only part of a long line. Returns false when the agent's stdin is
// already closed or broken; run() ignores SIGPIPE, so that shows up as an error and does not kill
// the supervisor. Callers hold mu_, which keeps two lines from mixing.
bool Supervisor::writeStdin(std::string_view bytes) {
  if (agentIn_ < 0) return false;
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = write(agentIn_, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

// The state goes to disk from a writer thread: a slow rename (file systems
// may flush on a rename over an existing file) must not hold up the agent's
// output. Each write is a snapshot taken under the lock, so the file always
// matches the events written before it; snapshots queued while the writer is
// busy are folded into the newest one.
void Supervisor::saveState() {
  // The caller holds mu_, so the copy of state_ is consistent. The locks are taken in the order
  // mu_, then wmu_.
  state_.updated = nowUnix();
  std::lock_guard<std::mutex> l(wmu_);
  wnext_ = state_;
  ++wqueued_;
  wcv_.notify_all();
}

// Waits until everything queued so far is written. Without a running writer nobody would ever
// notify, so it then returns at once.
void Supervisor::flushState() {
  std::unique_lock<std::mutex> l(wmu_);
  wcv_.wait(l, [&] { return wdone_ >= wqueued_ || !writer_.joinable(); });
}

void Supervisor::writerLoop() {
  std::unique_lock<std::mutex> l(wmu_);
  for (;;) {
    wcv_.wait(l, [&] { return wnext_.has_value() || wstop_; });
    // Reached without a snapshot only when stopping. One still queued at the stop is written
    // first, so the last state is not lost.
    if (!wnext_) return;
    AgentState snap = std::move(*wnext_);
    wnext_.reset();
    // The count is taken together with the snapshot. If saves 1 to 3 were folded into it, wdone_
    // jumps to 3 after one write; a save 4 made during the write stays open for the next round.
    uint64_t upTo = wqueued_;
    // Disk work happens without the lock, so that saveState() does not wait for it.
    l.unlock();
    writeState(folder_, snap);
    l.lock();
    wdone_ = upTo;
    wcv_.notify_all();
  }
}

// May be called more than once: after the first join the thread is no longer joinable.
void Supervisor::stopWriter() {
  {
    std::lock_guard<std::mutex> l(wmu_);
    wstop_ = true;
    wcv_.notify_all();
  }
  if (writer_.joinable()) writer_.join();
}

// ---- the agent's output -------------------------------------------------------------

void Supervisor::handleAgentLine(std::string_view line) {
  // Scanned before the lock is taken, since it touches no shared state and a long line takes time.
  LineFields f = lineFields(line);
  std::lock_guard<std::mutex> l(mu_);
  if (finished_) return;
  agentPrinted_ = true;
  // Written before the state changes below, so that a state saved for this line already counts it.
  writeEvent(line);
  bool saved = false;
  // The full parse is done only while a switch is open; other control responses need no more than
  // the scan.
  if (f.type == "control_response" && !switches_.empty()) {
    // a mode switch counts once the agent has taken it; a refused one changes nothing
    Json j = Json::parse(line, nullptr, false);
    Json response = j.is_object() && j.contains("response") ? j["response"] : Json();
    auto it = switches_.find(jsonText(response, "request_id"));
    if (it != switches_.end()) {
      std::string mode = it->second;
      switches_.erase(it);
      if (jsonText(response, "subtype") == "success" && mode != state_.mode) {
        state_.mode = mode;
        saveState();
        saved = true;
      }
    }
  } else if (f.type == "system" && f.subtype == "init") {
    if (!f.sessionId.empty()) state_.sessionId = f.sessionId;
    // Only a fresh start turns idle here. An init line that comes during a turn must not hide
    // "working" or "waiting".
    if (state_.status == "starting") state_.status = "idle";
    saveState();
    saved = true;
  } else if (f.type == "rate_limit_event") {
    Json j = parseJson(line);
    if (j.is_object()) {
      auto it = j.find("rate_limit_info");
      if (it != j.end() && encode(*it, true).size() < 8192) {
        Map usage{{"at", clock_.now()}, {"info", *it}};
        writeCache("usage", Json(usage));
      }
    }
  } else if (f.type == "system" && f.subtype == "status" && !f.permissionMode.empty()) {
    // The agent says "default" where the state says "manual"; handleSocketLine() maps the name the
    // same way.
    std::string m = f.permissionMode == "default" ? "manual" : f.permissionMode;
    if (isAgentMode(m) && m != state_.mode) {
      state_.mode = m;
      saveState();
      saved = true;
    }
  } else if (f.type == "control_request" && f.requestSubtype == "can_use_tool") {
    bool guard = opts_.guard == "on";
    // In bypass mode a request that needs no person is answered right away. The others are kept in
    // pending until a socket client answers, the mode changes to bypass or the turn ends.
    if (state_.mode == "bypassPermissions" && !needsPerson(line, guard)) {
      if (auto allow = allowLine(line, guard)) {
        if (writeStdin(*allow + "\n")) writeInputRecord(Json::parse(*allow), true);
      }
    } else {
      state_.status = "waiting";
      state_.pending = parseJson(line);
      if (state_.pending.is_discarded()) state_.pending = nullptr;
      saveState();
      saved = true;
    }
  } else if (f.type == "result") {
    state_.status = "idle";
    state_.pending = nullptr;
    saveState();
    saved = true;
  }
  // Lines that change nothing else still move the event count, so it is saved at counts 20, 40, 60
  // and so on and not for each line.
  if (!saved && state_.events % 20 == 0) saveState();
}

void Supervisor::readAgentOutput() {
  forEachLine(agentOut_, [this](std::string_view line) { handleAgentLine(line); });
}

// ---- the agent's process --------------------------------------------------------------

bool Supervisor::startAgent(std::string* err) {
  AgentState s = state();
  std::vector<std::string> args = {"claude", "-p", "--output-format", "stream-json", "--input-format",
                                   "stream-json", "--verbose", "--permission-prompt-tool", "stdio",
                                   "--permission-mode", s.mode};
  // The agent CLI refuses to run as root with this flag; bypass mode is not offered there.
  bool allowBypass = !signedInAsRoot();
  if (allowBypass) args.push_back("--allow-dangerously-skip-permissions");
  // handleSocketLine() needs this later: a running agent can take a switch to bypass only if it
  // was launched for it.
  bypassLaunched_ = allowBypass || s.mode == "bypassPermissions";
  // A --model in the user's extra options wins, so the stored one is not added. The effort below
  // works alike.
  if (!s.model.empty() && opts_.args.find("--model") == std::string::npos) {
    args.push_back("--model");
    args.push_back(s.model);
  }
  if (isAgentEffort(s.effort) && opts_.args.find("--effort") == std::string::npos) {
    args.push_back("--effort");
    args.push_back(s.effort);
  }
  if (opts_.guard == "on") {
    args.push_back("--settings");
    args.push_back(guardSettings());
  }
  if (!s.sessionId.empty()) {
    args.push_back("--resume");
    args.push_back(s.sessionId);
  }
  for (const auto& a : opts_.argList) args.push_back(a);
  std::string uploads = joinPath(vlhostDir(), "uploads");
  if (makeDirs(uploads)) {
    args.push_back("--add-dir");
    args.push_back(uploads);
  }

  const char* sh = getenv("SHELL");
  std::string shell = sh && *sh ? sh : "/bin/sh";
  // A login shell loads the user's profile, and with it their PATH. "claude" becomes $0 and the
  // rest "$@", so no argument needs quoting, and exec lets the agent take over the shell's pid,
  // which is the one waited for and signalled.
  std::vector<std::string> argv = {shell, "-lc", "exec \"$0\" \"$@\""};
  argv.insert(argv.end(), args.begin(), args.end());

  // Environment: ours, then the fixed switch, the stored variables, the request's; later names win.
  std::vector<std::string> changes = {"CLAUDE_CODE_ENABLE_TODO_TOOLS=1"};
  for (const auto& [k, v] : loadEnv()) changes.push_back(k + "=" + v);
  for (const auto& [k, v] : opts_.envMap) changes.push_back(k + "=" + v);

  vl::proc::Spec spec;
  spec.path = shell;
  spec.argv = std::move(argv);
  spec.env = vl::proc::mergeEnvironment(vl::proc::currentEnvironment(), changes);
  spec.cwd = opts_.dir;
  spec.in = vl::proc::Spec::Stream::pipe;
  spec.out = vl::proc::Spec::Stream::pipe;
  spec.err = vl::proc::Spec::Stream::descriptor;  // the agent's stderr: our log
  spec.errFd = STDOUT_FILENO;
  int in = -1, out = -1;
  pid_t pid = -1;
  try {
    vl::proc::Child child = vl::proc::Child::launch(spec);
    in = child.takeIn();
    out = child.takeOut();
    // waited for and signalled here, by its pid: terminate() runs on the signal thread
    pid = child.release();
  } catch (const vl::proc::LaunchError& e) {
    if (e.step() == vl::proc::LaunchError::Step::pipe) *err = "pipe: " + errText(e.code().value());
    else *err = "fork/exec " + shell + ": " + errText(e.code().value());
    return false;
  }
  agentIn_ = in;
  agentOut_ = out;
  agentPid_ = pid;
  if (stopAsked_) terminate();  // a signal that came while the agent was starting
  return true;
}

// Runs on the signal thread, and on the idle thread with mu_ held, so it must not take mu_. It
// sets stopAsked_ before reading the pid, while startAgent() stores the pid before reading
// stopAsked_; so a stop that comes during the launch still reaches the agent.
void Supervisor::terminate() {
  stopAsked_ = true;
  pid_t pid = agentPid_;
  // The exchange lets only the first caller send the signal. A negative pid addresses the process
  // group of that number, not a single process.
  if (pid > 0 && !terminated_.exchange(true)) kill(-pid, SIGTERM);
}

// Gives the exit code, -1 when a signal ended the agent, and 1 when waiting fails. finish() looks
// for an error text only for codes above 0.
int Supervisor::waitAgent() {
  int st = 0;
  pid_t r;
  do r = waitpid(agentPid_, &st, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return 1;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return -1;
}

// ---- the socket -----------------------------------------------------------------------

bool Supervisor::listen(std::string* err) {
  std::string path = joinPath(folder_, "in.sock");
  if (!socketPathFits(path, err)) return false;
  // bind() fails on a path that exists, even when it is only a leftover of a supervisor that was
  // killed.
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = "socket: " + errText(errno);
    return false;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    *err = "listen unix " + path + ": " + errText(errno);
    close(fd);
    return false;
  }
  chmod(path.c_str(), 0600);
  struct stat st{};
  // Device and inode identify this very socket file, so run() can later tell whether the path
  // still leads to ours or to a newer supervisor's.
  if (stat(path.c_str(), &st) == 0) sockDev_ = st.st_dev, sockIno_ = st.st_ino;
  listenFd_ = fd;
  return true;
}

void Supervisor::acceptLoop() {
  for (;;) {
    int c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Descriptors or memory ran out, which may pass: wait 10 ms and try again, unless the
      // shutdown has begun.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        usleep(10000);
        std::lock_guard<std::mutex> l(connMu_);
        if (closing_) return;
        continue;
      }
      return;  // the socket was closed
    }
    std::lock_guard<std::mutex> l(connMu_);
    // A connection accepted after run() went through connFds_ would not be shut down there, and
    // its thread would keep run() waiting in join.
    if (closing_) {
      close(c);
      return;
    }
    connFds_.push_back(c);
    connThreads_.emplace_back([this, c] { serveConn(c); });
  }
}

void Supervisor::serveConn(int fd) {
  forEachLine(fd, [this](std::string_view line) { handleSocketLine(line); });
  // the fd is closed by the one who shuts connections down, so it is never reused under them
  std::lock_guard<std::mutex> l(connMu_);
  for (auto& c : connFds_)
    if (c == fd) {
      close(c);
      // The number may soon belong to another file, so the slot is emptied for run() to skip it.
      c = -1;
    }
}

void Supervisor::handleSocketLine(std::string_view text) {
  Json line = parseJson(text);
  if (!line.is_object()) return;
  std::string type = jsonText(line, "type");
  // Anything else is dropped without a reply; nothing is ever written back on the connection.
  if (type != "user" && type != "control_response" && type != "control_request") return;
  std::string requestId = jsonText(line, "request_id");
  Json request = line.contains("request") ? line["request"] : Json();
  std::string subtype = jsonText(request, "subtype");

  std::string commit;
  // Taken before the message reaches the agent, so it holds the folder as it was before that turn,
  // and before mu_ is locked, so a slow checkpoint does not hold up the agent's output.
  if (type == "user") commit = checkpoint_(opts_.dir, opts_.id);

  std::lock_guard<std::mutex> l(mu_);
  if (finished_) return;
  if (!commit.empty()) {
    Map rec{{"at", clock_.now()}, {"commit", commit}, {"subtype", "checkpoint"}, {"type", "vlhost"}};
    writeOwnRecord(Json(rec));
  }
  if (subtype == "set_model") {
    std::string model = jsonText(request, "model");
    if (!model.empty() && model != "default" && !validModel(model)) return;
    // An empty stored model means that the next start passes no --model. "default" and a missing
    // or null model all lead there.
    state_.model = model == "default" ? "" : model;
  } else if (subtype == "apply_flag_settings") {
    Json settings = request.is_object() && request.contains("settings") ? request["settings"] : Json();
    std::string effort = jsonText(settings, "effortLevel");
    // Only a lone, known effortLevel passes. A request that carries any other setting is dropped
    // whole and not forwarded.
    if (!isAgentEffort(effort) || settings.size() != 1) return;
    state_.effort = effort;
  } else if (subtype == "set_permission_mode") {
    std::string mode = jsonText(request, "mode");
    if (mode == "default") mode = "manual";
    if (!isAgentMode(mode)) return;
    // Mode follows when the agent confirms the switch (see handleAgentLine).
    if (requestId.rfind("vlhost-wanted-", 0) == 0) state_.wanted = mode;
    // An agent started without bypass refuses the switch: nothing may be allowed for it.
    if (mode == "bypassPermissions" && bypassLaunched_ && !state_.pending.is_null()) {
      if (auto allow = allowLine(encode(state_.pending, true), opts_.guard == "on")) {
        if (writeStdin(*allow + "\n")) {
          writeInputRecord(Json::parse(*allow), true);
          state_.pending = nullptr;
          state_.status = "working";
        }
      }
    }
  }
  // The client's own bytes are forwarded, not an encoded copy, with the newline that forEachLine()
  // took off.
  std::string bytes(text);
  bytes += '\n';
  if (!writeStdin(bytes)) return;
  if (subtype == "set_permission_mode") {
    std::string mode = jsonText(request, "mode");
    // Noted for handleAgentLine() to match with the reply by its id. mu_ is held from the write to
    // here, so even an instant reply is handled only after the entry exists.
    switches_[requestId] = mode == "default" ? "manual" : mode;
  }
  writeInputRecord(line, false);
  // A control request, such as a change of model, starts no turn and leaves the status alone.
  if (type != "control_request") state_.status = "working";
  if (type == "control_response") state_.pending = nullptr;
  saveState();
}

// ---- the idle check -----------------------------------------------------------------------

void Supervisor::idleLoop() {
  int64_t next = clock_.now() + kIdleCheckEvery;
  for (;;) {
    if (!clock_.sleepUntil(next)) return;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (finished_) return;
      // Only an idle agent is stopped; one that works or waits for an answer may stay silent for
      // any time. Each event written, also one of our own, restarts the count.
      if (state_.status == "idle" && clock_.now() - lastEvent_ > kIdleLimit) {
        terminate();
        return;
      }
    }
    // Counted from the last due time and not from now, so the checks do not drift.
    next += kIdleCheckEvery;
  }
}

// ---- life ------------------------------------------------------------------------------------

void Supervisor::finish(int code) {
  std::lock_guard<std::mutex> l(mu_);
  // From here on both line handlers drop what they get, so nothing follows the "exited" record.
  finished_ = true;
  // Queued snapshots must land first, because the check below compares the pid in the file with
  // ours.
  flushState();
  // A newer supervisor may own the agent now: leave its record alone.
  auto onDisk = readState(folder_);
  if (onDisk && onDisk->pid != state_.pid) return;
  Map rec{{"at", clock_.now()}, {"code", static_cast<int64_t>(code)}, {"subtype", "exited"}, {"type", "vlhost"}};
  // An agent that failed before saying anything left its reason only on its error output.
  if (code > 0 && !agentPrinted_) {
    if (auto why = logError(joinPath(folder_, "supervisor.log"))) rec["error"] = *why;
  }
  writeOwnRecord(Json(rec));
  state_.status = "exited";
  state_.pending = nullptr;
  switches_.clear();
  saveState();
  flushState();
}

int Supervisor::run() {
  // Writing to an agent that has just ended would otherwise kill the supervisor before it records
  // the end.
  signal(SIGPIPE, SIG_IGN);
  int status = 1;
  if (!prepare(&status)) return status;

  std::string err;
  if (!startAgent(&err)) {
    std::lock_guard<std::mutex> l(mu_);
    Map rec{{"at", clock_.now()}, {"code", -1}, {"error", err}, {"subtype", "exited"}, {"type", "vlhost"}};
    writeOwnRecord(Json(rec));
    state_.status = "exited";
    saveState();
    flushState();
    stopWriter();
    return 1;
  }
  {
    // on disk before the socket opens: "start" reads it as soon as it sees the socket
    std::lock_guard<std::mutex> l(mu_);
    Map rec{{"at", clock_.now()}, {"resumed", !state_.sessionId.empty()}, {"subtype", "started"}, {"type", "vlhost"}};
    writeOwnRecord(Json(rec));
    saveState();
    flushState();
  }
  if (!listen(&err)) {
    logLine("socket: " + err);
    terminate();
    stopWriter();
    return 1;
  }
  acceptThread_ = std::thread([this] { acceptLoop(); });
  idleThread_ = std::thread([this] { idleLoop(); });

  // Blocks for the agent's whole life: it returns when the output pipe reaches its end, and only
  // then is the exit code collected.
  readAgentOutput();
  int code = waitAgent();
  {
    std::lock_guard<std::mutex> l(mu_);
    close(agentIn_);  // later writes fail instead of filling a pipe nobody reads
    agentIn_ = -1;
  }

  // Stop taking connections; the socket file goes only when it is still ours.
  shutdown(listenFd_, SHUT_RDWR);
  std::string sockPath = joinPath(folder_, "in.sock");
  struct stat st{};
  if (stat(sockPath.c_str(), &st) == 0 && st.st_dev == sockDev_ && st.st_ino == sockIno_) unlink(sockPath.c_str());
  finish(code);

  clock_.wake();
  {
    std::lock_guard<std::mutex> l(connMu_);
    closing_ = true;
    // Shutting down makes the blocked reads return, so each connection thread ends and closes its
    // own descriptor.
    for (int c : connFds_)
      if (c >= 0) shutdown(c, SHUT_RDWR);
  }
  // The joins come after connMu_ is released, because the ending threads take it. The accept
  // thread goes first: it alone adds to connThreads_, so the list no longer changes below.
  if (acceptThread_.joinable()) acceptThread_.join();
  if (idleThread_.joinable()) idleThread_.join();
  for (auto& t : connThreads_)
    if (t.joinable()) t.join();
  connThreads_.clear();
  stopWriter();
  return 0;
}

// ---- the sub-command ---------------------------------------------------------------------

namespace {
Supervisor* gSupervisor = nullptr;
}  // namespace

// Returns only on early errors: 2 when the id gives no folder, 1 for bad options. Otherwise the
// process ends here with the result of run().
int agentSupervise(const AgentFlags& f) {
  auto folder = agentDir(f.id);
  if (!folder) return 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  SupervisorOptions o;
  o.id = f.id;
  o.provider = f.provider;
  o.dir = f.dir;
  o.mode = f.mode;
  o.resume = f.resume;
  o.args = f.args;
  o.env = f.env;
  o.guard = f.guard;
  // "start" hands the extra options and variables over in a private file, not on our command line.
  std::string optsPath = joinPath(*folder, kSupervisorOptsFile);
  if (auto text = readFile(optsPath)) {
    unlink(optsPath.c_str());
    Json j = parseJson(*text);
    // When the file exists, its values replace those from the flags even if they are empty.
    o.args = jsonText(j, "args");
    o.env = jsonText(j, "env");
  }
  std::string err;
  auto list = extraArgs(o.args, &err);
  auto vars = list ? extraEnv(o.env, &err) : std::nullopt;
  if (!list || !vars) {
    logLine("options: " + err);
    return 1;
  }
  o.argList = *list;
  o.envMap = *vars;

  // SIGTERM and SIGINT are taken by one thread that passes the first one on to the agent.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Must come before any thread is created: new threads inherit the mask, and a thread without it
  // could take the signal and end the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  SystemClock clock;
  Supervisor sup(o, clock);
  gSupervisor = &sup;
  std::thread([set] {
    bool first = true;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      // Later signals are taken and ignored, so repeated ones do not cut short the end steps in
      // run().
      if (first && gSupervisor) gSupervisor->terminate();
      first = false;
    }
  }).detach();
  int rc = sup.run();
  std::fflush(stdout);
  // Leaves without running destructors, since the detached signal thread may still use sup.
  // _exit() does not flush stdio, hence the flush before it.
  _exit(rc);
}

}  // namespace vlhost

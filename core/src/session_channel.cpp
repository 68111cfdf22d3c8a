// Commands, pseudo-terminal shells and command streams: one session channel
// each, driven as a task on the connection's I/O thread. Callers only touch
// the shared part under its lock and wake the loop.
#include <libssh/callbacks.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "connection.h"
#include "vlcore/ops.h"

namespace vl {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 32768;
// Input per ssh_channel_write: libssh cuts it into packets and flushes the socket once per call.
constexpr size_t kWriteChunk = 256 * 1024;
// Output waiting for a slow data callback; past this the channel is not read, so the
// server's flow-control window closes for this shell only.
constexpr size_t kQueueCap = 1 << 20;
constexpr size_t kTailCap = 2048;

constexpr std::string_view kDeadline = "context deadline exceeded";
constexpr std::string_view kNoExit = "wait: remote command exited without exit status or exit signal";
constexpr std::string_view kLost = "connection lost";
constexpr std::string_view kClosed = "shell is closed";

int signalCode(const std::string& name) {
  static const std::pair<const char*, int> table[] = {{"ABRT", 6}, {"ALRM", 14}, {"FPE", 8},   {"HUP", 1},
                                                      {"ILL", 4},  {"INT", 2},   {"KILL", 9},  {"PIPE", 13},
                                                      {"QUIT", 3}, {"SEGV", 11}, {"TERM", 15}};
  for (auto& [n, v] : table)
    if (name == n) return 128 + v;
  return 128;
}

// Keeps only the last kTailCap bytes written to it.
struct TailBuffer {
  std::string buf;
  void write(const char* p, size_t n) {
    buf.append(p, n);
    if (buf.size() > kTailCap) buf.erase(0, buf.size() - kTailCap);
  }
};

}  // namespace

// One session channel. Fields marked "loop" are touched only on the I/O thread;
// the rest only under `mu`.
class SessionTask : public Connection::Task, public std::enable_shared_from_this<SessionTask> {
 public:
  enum class Mode { exec, pty, stream };

  SessionTask(Mode mode, std::string command) : mode_(mode), command_(std::move(command)) {
    ssh_callbacks_init(&cb_);
    cb_.userdata = this;
    cb_.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* u) {
      auto* t = static_cast<SessionTask*>(u);
      if (t->exitKnown_) return;
      t->exitKnown_ = true;
      t->exitCode_ = status;
    };
    cb_.channel_exit_signal_function = [](ssh_session, ssh_channel, const char* sig, int, const char*, const char*,
                                          void* u) {
      auto* t = static_cast<SessionTask*>(u);
      if (t->exitKnown_) return;
      t->exitKnown_ = true;
      t->exitCode_ = signalCode(sig ? sig : "");
    };
    // Output is taken as it arrives. What the callback leaves (a full queue) stays in libssh's
    // buffer and readAll reads it later; libssh 0.10 keeps such output readable after the
    // server's close (it delays the channel's closed state until the buffer is empty, so
    // ssh_channel_is_closed stays false meanwhile), and the close callback's flag below is
    // what says the server is done with the channel.
    cb_.channel_data_function = [](ssh_session, ssh_channel, void* data, uint32_t len, int isStderr,
                                   void* u) -> int {
      return static_cast<SessionTask*>(u)->take(static_cast<const char*>(data), len, isStderr);
    };
    cb_.channel_close_function = [](ssh_session, ssh_channel, void* u) { static_cast<SessionTask*>(u)->remoteClosed_ = true; };
  }

  // Loop thread: a window-change request, when the shell runs.
  void resize(int c, int r) {
    if (ch_ && stage_ == Stage::running && ssh_channel_is_open(ch_)) ssh_channel_change_pty_size(ch_, c, r);
  }

  // ---- set before the task is added ----
  std::string term;
  int cols = 80, rows = 24;
  std::vector<std::pair<std::string, std::string>> env;
  std::weak_ptr<Connection> conn;

  // ---- shared, under mu ----
  std::mutex mu;
  std::condition_variable cv;
  bool opened = false;  // the open was decided
  std::string openError;
  bool ended = false;  // the session's end is known (output may still be queued)
  bool dead = false;
  int endCode = 0;
  std::string endMessage;
  bool endIsError = false;  // exec: the run ended with an error rather than an exit report
  std::string out, err;     // exec: the whole output, handed over at the end
  std::string input;        // bytes waiting to go to the channel
  // exec: the caller's input, read in place by the loop; exec clears it under borrowMu before
  // it returns, so the loop never reads it afterwards.
  std::mutex borrowMu;
  std::string_view borrowed;
  uint64_t inputQueued = 0, inputWritten = 0;
  bool eofWanted = false, closeWanted = false, killWanted = false;
  std::deque<std::string> chunks;  // shells: output for the data callback
  size_t queued = 0;
  bool wakeReader_ = false;  // chunks were queued since the last wake-up

  // Queues bytes for the channel's input (then wakes the loop).
  uint64_t queueInput(std::span<const uint8_t> data) {
    std::lock_guard<std::mutex> l(mu);
    input.append(reinterpret_cast<const char*>(data.data()), data.size());
    inputQueued += data.size();
    return inputQueued;
  }

  bool step(ssh_session s) override {
    bool more = stepOnce(s);
    wakeReader();
    return more;
  }

  bool stepOnce(ssh_session s) {
    if (!ch_) {
      ch_ = ssh_channel_new(s);
      if (!ch_) return failOpen(ssh_get_error(s));
      ssh_set_channel_callbacks(ch_, &cb_);
    }
    bool stop = false;
    {
      std::lock_guard<std::mutex> l(mu);
      stop = killWanted || closeWanted;
    }
    if (stage_ != Stage::running) {
      if (stop) return closeNow(true);
      return opening(s);
    }
    return running(s);
  }

  bool wantsTurn(ssh_session s) override {
    // Input stopped at a closed window, and reading since (this channel's or another's) took a
    // window adjust off the socket, which no poll reports again: write on in the next turn.
    if (!ch_ || stage_ != Stage::running || !inputStopped_) return false;
    if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) return false;  // the socket's POLLOUT turns the loop
    // libssh arms POLLOUT after every write and clears it in any poll of its own (a read's): the
    // POLLOUT this input waited for may be gone already, and no poll would report it again
    if (stoppedOnPending_) return true;
    return ssh_channel_window_size(ch_) > stoppedWindow_;
  }

  void lost(const std::string& why) override {
    // the session is about to be freed with all its channels
    ch_ = nullptr;
    if (stage_ != Stage::running) {
      decideOpen(why);
      return;
    }
    if (mode_ == Mode::exec) {
      finish(false, 0, why);
    } else {
      finishFromExit(false);
    }
  }

 private:
  enum class Stage { open, env, pty, start, running };

  bool opening(ssh_session s) {
    for (;;) {
      int rc = SSH_OK;
      switch (stage_) {
        case Stage::open:
          rc = ssh_channel_open_session(ch_);
          if (rc == SSH_AGAIN) return true;
          if (rc != SSH_OK) return failOpen(errorOf(s, "session open failed"));
          stage_ = Stage::env;
          continue;
        case Stage::env:
          while (envNext_ < env.size()) {
            rc = ssh_channel_request_env(ch_, env[envNext_].first.c_str(), env[envNext_].second.c_str());
            if (rc == SSH_AGAIN) return true;
            ++envNext_;  // a refusal leaves the shell without that variable
          }
          stage_ = mode_ == Mode::pty ? Stage::pty : Stage::start;
          continue;
        case Stage::pty:
          // libssh 0.10 cannot send exact terminal modes: the server's defaults apply
          // (echo on, its own speeds).
          rc = ssh_channel_request_pty_size(ch_, term.c_str(), cols, rows);
          if (rc == SSH_AGAIN) return true;
          if (rc != SSH_OK) return failOpen(errorOf(s, "pty request failed"));
          stage_ = Stage::start;
          continue;
        case Stage::start:
          rc = command_.empty() ? ssh_channel_request_shell(ch_) : ssh_channel_request_exec(ch_, command_.c_str());
          if (rc == SSH_AGAIN) return true;
          if (rc != SSH_OK) return failOpen(errorOf(s, "command request failed"));
          stage_ = Stage::running;
          decideOpen({});
          return running(s);
        case Stage::running:
          return running(s);
      }
    }
  }

  bool running(ssh_session s) {
    bool kill = false, close = false;
    {
      std::lock_guard<std::mutex> l(mu);
      kill = killWanted;
      close = closeWanted;
    }
    if (kill) {
      // the server may ignore the signal; closing the channel ends the command's session anyway
      ssh_channel_request_send_signal(ch_, "KILL");
      return closeNow(true);
    }
    if (close) return closeNow(false);
    writeInput(s);
    bool drained = readAll(s);
    if (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) {
      // the connection's teardown will call lost()
      return true;
    }
    bool closed = remoteClosed_ || ssh_channel_is_closed(ch_) != 0;
    bool eof = ssh_channel_is_eof(ch_) != 0;
    if (drained && (closed || (eof && exitKnown_))) {
      if (mode_ == Mode::exec) {
        if (exitKnown_) finish(true, exitCode_, {});
        else finish(false, 0, std::string(kNoExit));
      } else {
        finishFromExit(exitKnown_);
      }
      release();
      return false;
    }
    return true;
  }

  // Moves queued input into the channel as far as the window allows.
  void writeInput(ssh_session s) {
    inputStopped_ = stoppedOnPending_ = false;
    bool borrowedLeft = false;
    {
      std::lock_guard<std::mutex> b(borrowMu);
      borrowed.remove_prefix(writeSome(s, borrowed));
      borrowedLeft = !borrowed.empty();
    }
    std::unique_lock<std::mutex> l(mu);
    if (pending_.empty() && !input.empty()) pending_.swap(input);
    l.unlock();
    const size_t wrote = writeSome(s, std::string_view(pending_).substr(pendingOff_));
    pendingOff_ += wrote;
    if (pendingOff_ == pending_.size()) {
      pending_.clear();
      pendingOff_ = 0;
    }
    l.lock();
    if (wrote) {
      inputWritten += wrote;
      cv.notify_all();
    }
    bool sendEof = eofWanted && !eofSent_ && !borrowedLeft && pending_.empty() && input.empty();
    l.unlock();
    if (sendEof && ssh_channel_is_open(ch_)) {
      ssh_channel_send_eof(ch_);
      eofSent_ = true;
    }
  }

  // Writes the front of `bytes` while the window is open and the socket takes it; how many
  // bytes went. A backlog in libssh waits for the socket's POLLOUT, so libssh never holds more
  // than about one call's worth, whatever window the server grants.
  size_t writeSome(ssh_session s, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size() && ssh_channel_is_open(ch_)) {
      if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) {
        stoppedOnPending_ = true;
        break;
      }
      const uint32_t win = ssh_channel_window_size(ch_);
      if (win == 0) break;
      const size_t len = std::min<size_t>({bytes.size() - done, win, kWriteChunk});
      const int n = ssh_channel_write(ch_, bytes.data() + done, uint32_t(len));
      if (n <= 0) break;
      done += size_t(n);
    }
    if (done < bytes.size()) {
      inputStopped_ = true;
      stoppedWindow_ = ssh_channel_is_open(ch_) ? ssh_channel_window_size(ch_) : UINT32_MAX;
    }
    return done;
  }

  // Data callback (loop thread): how many bytes were taken. A full queue takes nothing, so the
  // window stays closed until the app catches up; readAll picks the rest up then.
  int take(const char* p, uint32_t len, int isStderr) {
    if (mode_ != Mode::exec && !(mode_ == Mode::stream && isStderr)) {
      std::lock_guard<std::mutex> l(mu);
      if (queued >= kQueueCap) return 0;
    }
    size_t n = len;
    for (size_t off = 0; off < n; off += kReadChunk) deliver(isStderr ? 1 : 0, p + off, std::min(kReadChunk, n - off));
    return int(len);
  }

  // Reads what the channel holds; true when both streams are drained.
  bool readAll(ssh_session) {
    bool drained = true;
    for (int stream = 0; stream < 2; ++stream) {
      for (;;) {
        if (mode_ != Mode::exec) {
          std::lock_guard<std::mutex> l(mu);
          if (queued >= kQueueCap) {
            drained = false;
            break;
          }
        }
        int n = ssh_channel_read_nonblocking(ch_, buf_, sizeof buf_, stream);
        if (n <= 0) {
          if (n == 0 && ssh_channel_poll(ch_, stream) > 0) drained = false;
          break;
        }
        deliver(stream, buf_, size_t(n));
      }
    }
    return drained;
  }

  void deliver(int stream, const char* p, size_t n) {
    if (mode_ == Mode::exec) {
      (stream ? execErr_ : execOut_).append(p, n);
      return;
    }
    if (mode_ == Mode::stream && stream == 1) {
      tail_.write(p, n);
      return;
    }
    std::lock_guard<std::mutex> l(mu);
    chunks.emplace_back(p, n);
    queued += n;
    wakeReader_ = true;  // once per turn (in step), not once per chunk
  }

  // Loop thread: wakes the delivery thread for what this turn queued.
  void wakeReader() {
    std::lock_guard<std::mutex> l(mu);
    if (!wakeReader_) return;
    wakeReader_ = false;
    cv.notify_all();
  }

  bool closeNow(bool killed) {
    if (stage_ != Stage::running) {
      release();
      decideOpen(std::string(kLost));
      return false;
    }
    if (mode_ == Mode::exec) {
      finish(false, 0, killed ? std::string(kDeadline) : std::string(kLost));
    } else {
      finishFromExit(exitKnown_);
    }
    release();
    return false;
  }

  void release() {
    if (!ch_) return;
    ssh_remove_channel_callbacks(ch_, &cb_);
    if (ssh_channel_is_open(ch_)) ssh_channel_close(ch_);
    ssh_channel_free(ch_);
    ch_ = nullptr;
  }

  bool failOpen(const std::string& e) {
    release();
    decideOpen(e.empty() ? std::string("channel failed") : e);
    return false;
  }

  static std::string errorOf(ssh_session s, const char* fallback) {
    std::string e = ssh_get_error(s);
    return e.empty() ? fallback : e;
  }

  void decideOpen(const std::string& e) {
    std::lock_guard<std::mutex> l(mu);
    if (opened) return;
    opened = true;
    openError = e;
    if (!e.empty()) dead = true;
    cv.notify_all();
  }

  void finishFromExit(bool exited) {
    if (!exited) {
      finish(false, -1, std::string(kLost));
    } else if (exitCode_ == 0) {
      finish(true, 0, {});
    } else {
      finish(true, exitCode_, mode_ == Mode::stream ? tail_.buf : std::string());
    }
  }

  void finish(bool exited, int code, std::string message) {
    std::lock_guard<std::mutex> l(mu);
    if (ended) return;
    ended = dead = true;
    endCode = code;
    endMessage = std::move(message);
    endIsError = !exited;
    out = std::move(execOut_);
    err = std::move(execErr_);
    cv.notify_all();
  }

  const Mode mode_;
  const std::string command_;
  ssh_channel_callbacks_struct cb_{};
  // loop
  ssh_channel ch_ = nullptr;
  Stage stage_ = Stage::open;
  size_t envNext_ = 0;
  bool exitKnown_ = false;
  bool remoteClosed_ = false;
  int exitCode_ = 0;
  bool eofSent_ = false;
  bool inputStopped_ = false;  // the last writeInput left input unwritten
  bool stoppedOnPending_ = false;  // ... because libssh had POLLOUT armed
  uint32_t stoppedWindow_ = 0;  // the window then
  std::string pending_;
  size_t pendingOff_ = 0;
  std::string execOut_, execErr_;
  TailBuffer tail_;
  char buf_[kReadChunk];
};

class Shell {
 public:
  std::shared_ptr<SessionTask> task;
  std::weak_ptr<Connection> conn;
  void wake() {
    if (auto c = conn.lock()) c->wake();
  }
};

namespace {

// Waits until the open was decided, at most the connection's open limit; empty text on success.
// Past the limit the open is given up: the task drops its channel on the loop's next turn.
std::string waitOpen(SessionTask& t, Connection& conn) {
  std::unique_lock<std::mutex> l(t.mu);
  if (!t.cv.wait_for(l, conn.openLimit(), [&] { return t.opened; })) {
    t.opened = t.dead = t.closeWanted = true;
    t.openError = std::string(kDeadline);
    l.unlock();
    conn.wake();
    return std::string(kDeadline);
  }
  return t.openError;
}

// Hands a shell's output to its handler in order, then its end, away from the I/O thread.
void deliverLoop(std::shared_ptr<SessionTask> t, std::shared_ptr<ShellHandler> h, std::weak_ptr<Connection> conn) {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock<std::mutex> l(t->mu);
      t->cv.wait(l, [&] { return !t->chunks.empty() || t->ended; });
      if (t->chunks.empty()) break;
      chunk = std::move(t->chunks.front());
      t->chunks.pop_front();
      bool wasFull = t->queued >= kQueueCap;
      t->queued -= chunk.size();
      if (wasFull && t->queued < kQueueCap) {
        l.unlock();
        if (auto c = conn.lock()) c->wake();
      }
    }
    h->onData(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
  }
  int code;
  std::string message;
  {
    std::lock_guard<std::mutex> l(t->mu);
    code = t->endCode;
    message = t->endMessage;
  }
  h->onClosed(code, message);
}

}  // namespace

ExecResult exec(const std::shared_ptr<Connection>& conn, std::string_view command, std::string_view stdinBytes,
                int32_t timeoutMs) {
  ExecResult r;
  if (!conn) {
    r.error = std::string(kLost);
    return r;
  }
  auto t = std::make_shared<SessionTask>(SessionTask::Mode::exec, std::string(command));
  t->conn = conn;
  t->borrowed = stdinBytes;
  t->eofWanted = true;
  // Every way out takes the caller's bytes back from the loop (a timed-out command still runs).
  struct Revoke {
    SessionTask& t;
    ~Revoke() {
      std::lock_guard<std::mutex> l(t.borrowMu);
      t.borrowed = {};
    }
  } revoke{*t};
  if (!conn->addTask(t)) {
    r.error = conn->endReason();
    return r;
  }
  // opening the session is not bounded by the time limit, only by the open limit
  if (std::string e = waitOpen(*t, *conn); !e.empty()) {
    r.error = e;
    return r;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> l(t->mu);
  if (!t->cv.wait_until(l, deadline, [&] { return t->ended; })) {
    t->killWanted = true;
    l.unlock();
    conn->wake();
    r.error = std::string(kDeadline);
    return r;
  }
  if (t->endIsError) {
    r.error = t->endMessage;
    return r;
  }
  r.ok = true;
  r.out = std::move(t->out);
  r.err = std::move(t->err);
  r.exitCode = t->endCode;
  return r;
}

ShellOpenResult openShell(const std::shared_ptr<Connection>& conn, const ShellOptions& o,
                          std::shared_ptr<ShellHandler> handler) {
  if (o.noPty && o.command.empty()) return {nullptr, "a stream needs a command"};
  if (!conn) return {nullptr, std::string(kLost)};
  auto t = std::make_shared<SessionTask>(o.noPty ? SessionTask::Mode::stream : SessionTask::Mode::pty, o.command);
  t->term = o.term.empty() ? "xterm-256color" : o.term;
  t->cols = o.cols > 0 ? int(std::min<int64_t>(o.cols, 100000)) : 80;
  t->rows = o.rows > 0 ? int(std::min<int64_t>(o.rows, 100000)) : 24;
  t->env = o.env;
  t->conn = conn;
  if (!conn->addTask(t)) return {nullptr, conn->endReason()};
  if (std::string e = waitOpen(*t, *conn); !e.empty()) return {nullptr, e};
  auto shell = std::make_shared<Shell>();
  shell->task = t;
  shell->conn = conn;
  try {
    std::thread(deliverLoop, t, std::move(handler), std::weak_ptr<Connection>(conn)).detach();
  } catch (const std::system_error& e) {
    // nobody would hand over its output: end the shell before anyone sees it
    shellClose(*shell);
    return {nullptr, std::string("cannot start the shell's reader: ") + e.what()};
  }
  return {shell, {}};
}

std::string shellWrite(Shell& shell, std::span<const uint8_t> data) {
  auto& t = *shell.task;
  {
    std::lock_guard<std::mutex> l(t.mu);
    if (t.dead) return std::string(kClosed);
  }
  if (data.empty()) return {};
  uint64_t target = t.queueInput(data);
  shell.wake();
  // waits while the server's flow-control window is full
  std::unique_lock<std::mutex> l(t.mu);
  t.cv.wait(l, [&] { return t.inputWritten >= target || t.dead; });
  return t.inputWritten >= target ? std::string() : std::string(kClosed);
}

std::string shellResize(Shell& shell, int32_t cols, int32_t rows) {
  if (cols <= 0 || rows <= 0) return "invalid size";
  {
    std::lock_guard<std::mutex> l(shell.task->mu);
    if (shell.task->dead) return std::string(kClosed);
  }
  auto c = shell.conn.lock();
  std::weak_ptr<SessionTask> wt = shell.task;
  if (!c || !c->post([wt, cols, rows](ssh_session) {
        if (auto t = wt.lock()) t->resize(cols, rows);
      }))
    return std::string(kClosed);
  return {};
}

void shellCloseInput(Shell& shell) {
  {
    std::lock_guard<std::mutex> l(shell.task->mu);
    shell.task->eofWanted = true;
  }
  shell.wake();
}

void shellClose(Shell& shell) {
  {
    std::lock_guard<std::mutex> l(shell.task->mu);
    shell.task->closeWanted = true;
  }
  shell.wake();
}

}  // namespace vl

// Connecting, the I/O thread's session service, keepalive and close.
#include "vlcore/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "agent.h"
#include "pump.h"
#include "vlcore/sys_calls.h"

// Exported by libssh 0.10 but missing from its public headers.
extern "C" int ssh_send_keepalive(ssh_session session);

namespace vl {
namespace {

using Clock = std::chrono::steady_clock;

int64_t nowTicks() { return Clock::now().time_since_epoch().count(); }


enum class Method { password, kbdint, publickey, agent };

const char* methodName(Method m) {
  switch (m) {
    case Method::password: return "password";
    case Method::kbdint: return "keyboard-interactive";
    case Method::publickey: return "publickey";
    case Method::agent: return "publickey";
  }
  return "";
}

int methodFlag(Method m) {
  switch (m) {
    case Method::password: return SSH_AUTH_METHOD_PASSWORD;
    case Method::kbdint: return SSH_AUTH_METHOD_INTERACTIVE;
    default: return SSH_AUTH_METHOD_PUBLICKEY;
  }
}

// Why a private key did not parse, in words (libssh itself only logs).
std::string keyParseMessage(const std::string& pem, bool withPassphrase) {
  if (pem.find("-----BEGIN ") == std::string::npos) return "no key found";
  bool encrypted = pem.find("ENCRYPTED") != std::string::npos;
  if (!encrypted && pem.find("BEGIN OPENSSH PRIVATE KEY") != std::string::npos) {
    // the OpenSSH format names its cipher inside the base64 body; "none" is base64 "bm9uZQ"
    encrypted = pem.find("AAAABG5vbmU") == std::string::npos;
  }
  if (encrypted && !withPassphrase) return "this private key is passphrase protected";
  if (encrypted) return "decryption failed: wrong passphrase";
  return "the key could not be parsed";
}

}  // namespace

// State of one connect attempt; lives on the I/O thread until it finishes.
struct Connection::Handshake {
  Config cfg;
  ssh_key key = nullptr;
  std::shared_ptr<Agent> agent;
  Deadline deadline;
  uint64_t timerId = 0;
  enum class Stage { kex, none, methods, done } stage = Stage::kex;
  std::vector<Method> methods;
  size_t next = 0;
  bool inMethod = false;
  int kbdRounds = 0;
  int allowed = 0;
  std::vector<std::string> attempted;
  HostKeyInfo hostKey;
  Error error;
  // the caller waits on this
  int doneFd = -1;
  int doneErr = 0;
  std::mutex mu;
  bool finished = false;

  Handshake() {
    doneFd = sysEventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (doneFd < 0) doneErr = errno;
  }
  ~Handshake() {
    if (key) ssh_key_free(key);
    if (doneFd >= 0) ::close(doneFd);
    wipeSecrets(cfg);
  }
  void signalDone() {
    uint64_t one = 1;
    (void)!write(doneFd, &one, sizeof one);
  }
};

Connection::Connection() = default;

Connection::~Connection() {
  // A connection always ends through teardown on its loop; the loop's own
  // destructor joins (or detaches when this runs on the loop thread).
}

bool Connection::waitEnded(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> l(reasonMu_);
  return endedCv_.wait_for(l, timeout, [&] { return ended_; });
}

std::string Connection::endReason() const {
  std::lock_guard<std::mutex> l(reasonMu_);
  return reason_.empty() ? std::string(kConnectionLost) : reason_;
}

ConnectOutcome Connection::connect(const Config& config, const RawSigner& signer) {
  return connectWithin(config, signer, Deadline::max());
}

ConnectOutcome Connection::connectWithin(const Config& config, const RawSigner& signer, Deadline outer) {
  ConnectOutcome out;
  auto hs = std::make_shared<Handshake>();
  hs->cfg = config;
  Config& c = hs->cfg;
  if (std::string e = normalize(c); !e.empty()) {
    out.error = {e};
    return out;
  }
  if (c.pinnedHostKey.empty()) {
    out.error = {std::string(kNotPinned), Failure::unknown};
    return out;
  }
  // sign-in methods, decided before any network traffic
  if (c.auth == "none") {
  } else if (c.auth == "password") {
    hs->methods = {Method::password, Method::kbdint};
  } else if (c.auth == "key") {
    const char* pass = c.passphrase.empty() ? nullptr : c.passphrase.c_str();
    if (ssh_pki_import_privkey_base64(c.privateKeyPEM.c_str(), pass, nullptr, nullptr, &hs->key) != SSH_OK) {
      hs->key = nullptr;
      out.error = {"private key: " + keyParseMessage(c.privateKeyPEM, pass != nullptr)};
      return out;
    }
    hs->methods = {Method::publickey};
  } else if (c.auth == "signer") {
    std::string err;
    auto s = newP256Signer(c.signerPublicKey, signer, err);
    if (!s) {
      out.error = {err};
      return out;
    }
    hs->agent = std::make_shared<Agent>(s);
    if (!hs->agent->setupError().empty()) {
      out.error = {hs->agent->setupError()};
      return out;
    }
    hs->methods = {Method::agent};
  } else {
    out.error = {"unknown auth mode " + quoted(c.auth)};
    return out;
  }
  std::string algos = hostKeyAlgorithmsFor(c.pinnedHostKey);
  // the descriptors this thread and the loop wait on, before any network traffic
  if (hs->doneFd < 0) {
    out.error = {"eventfd: " + sysErrorText(hs->doneErr)};
    return out;
  }
  auto conn = std::shared_ptr<Connection>(new Connection());

  // normalize keeps both limits within kMaxLimitSec, so these sums cannot overflow
  Deadline dialBy = Clock::now() + std::chrono::seconds(c.timeoutSec);
  if (outer < dialBy) dialBy = outer;
  Transport t;
  if (Error e = dialTarget(dialBy, signer, c, t)) {
    out.error = {"dial: " + e.text};
    return out;
  }

  conn->via_ = t.via;
  conn->activity_ = t.activity;
  conn->keep_ = int(c.keepAliveSec);
  conn->activity_->stamp();
  ssh_session s = ssh_new();
  if (!s) {
    t.closeAll();
    out.error = {"cannot create an SSH session"};
    return out;
  }
  int verbosity = SSH_LOG_NOLOG;
#ifndef NDEBUG
  // debug builds only: libssh's own trace, which never holds the secrets we pass
  if (const char* v = getenv("VL_SSH_DEBUG"); v && *v) verbosity = atoi(v);
#endif
  bool no = false;
  unsigned int port = unsigned(c.port);
  ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_HOST, c.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, c.user.c_str());
  if (!algos.empty()) ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, algos.c_str());
  // no file-based identities or known-hosts lookups: this connection pins its own key
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  socket_t fd = t.fd;
  ssh_options_set(s, SSH_OPTIONS_FD, &fd);
  t.fd = -1;  // the session owns it now
  if (hs->agent) ssh_set_agent_socket(s, hs->agent->takeClientFd());
  ssh_set_blocking(s, 0);
  conn->session_ = s;
  conn->sessionFd_ = fd;
  conn->hs_ = hs;
  hs->deadline = Clock::now() + std::chrono::seconds(c.timeoutSec);
  int pumpFd = t.pumpFd, peerFd = t.peerFd;
  t.pumpFd = t.peerFd = -1;

  Connection* raw = conn.get();
  std::string started = conn->loop_.start(
      [raw] { raw->afterTurn(); }, [keep = conn]() mutable { keep.reset(); },
      [raw] {
        if (!raw->closed_.load()) raw->teardown(std::string(kConnectionLost));
      });
  if (!started.empty()) {
    // no loop thread: the teardown runs here and frees what the session holds
    for (int f : {pumpFd, peerFd})
      if (f >= 0) ::close(f);
    hs->error = {"cannot start the I/O thread: " + started};
    conn->teardown(hs->error.text);
    out.error = hs->error;
    return out;
  }
  conn->loop_.post([raw, pumpFd, peerFd] {
    if (pumpFd >= 0) raw->startPump(pumpFd, peerFd);
    raw->loop_.watch(
        raw->sessionFd_,
        [raw]() -> short {
          if (!raw->session_) return 0;
          short ev = POLLIN;
          if (ssh_get_poll_flags(raw->session_) & SSH_WRITE_PENDING) ev |= POLLOUT;
          return ev;
        },
        [raw](short) { raw->serviceSession(); });
    auto h = raw->hs_;
    h->timerId = raw->loop_.timer(h->deadline, [raw] {
      auto h2 = raw->hs_;
      if (!h2) return;
      h2->error = {"handshake: i/o timeout"};
      raw->teardown(h2->error.text);
    });
    raw->serviceSession();
  });

  // wait here, answering the signer's requests on this thread
  bool agentOpen = hs->agent != nullptr;
  for (;;) {
    {
      std::lock_guard<std::mutex> l(hs->mu);
      if (hs->finished) break;
    }
    pollfd p[2] = {{hs->doneFd, POLLIN, 0}, {agentOpen ? hs->agent->serverFd() : -1, POLLIN, 0}};
    int n = sysPoll(p, agentOpen ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // this thread cannot wait any more: end the attempt; close() returns once the loop ended
      Error why{"handshake: poll: " + sysErrorText(errno)};
      conn->close();
      out.hostKey = hs->hostKey;
      out.error = hs->error && hs->error.text != "connection closed" ? hs->error : why;
      return out;
    }
    // a closed agent socket stays readable: stop polling it
    if (agentOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) && !hs->agent->serveOne()) agentOpen = false;
  }
  out.hostKey = hs->hostKey;
  if (hs->error) {
    out.error = hs->error;
    conn->loop_.join();
    return out;
  }
  out.conn = conn;
  return out;
}

void Connection::startPump(int pumpFd, int peerFd) {
  auto pump = std::make_shared<FdPump>(loop_, pumpFd, peerFd, activity_);
  // keeps the pump (and its descriptors) until the end, then passes on what is left
  closeHooks_.push_back([pump] { pump->drain(); });
}

void Connection::serviceSession() {
  if (closed_.load() || !session_) return;
  if (hs_) {
    auto hs = hs_;
    bool more = true;
    while (more && hs_) {
      more = false;
      switch (hs->stage) {
        case Handshake::Stage::kex: {
          int rc = ssh_connect(session_);
          if (rc == SSH_AGAIN) return;
          if (rc != SSH_OK) {
            hs->error = {ssh_get_error(session_)};
            if (hs->error.text.empty()) hs->error.text = "handshake failed";
            teardown(hs->error.text);
            return;
          }
          ssh_key k = nullptr;
          if (ssh_get_server_publickey(session_, &k) == SSH_OK) {
            hs->hostKey = describeKey(k);
            ssh_key_free(k);
          }
          if (!sameText(hs->hostKey.key, hs->cfg.pinnedHostKey)) {
            hs->error = {std::string(kMismatch), Failure::mismatch};
            teardown(hs->error.text);
            return;
          }
          hs->hostKey.pinned = true;
          hs->stage = Handshake::Stage::none;
          more = true;
          break;
        }
        case Handshake::Stage::none: {
          int rc = ssh_userauth_none(session_, nullptr);
          if (rc == SSH_AUTH_AGAIN) return;
          hs->attempted.push_back("none");
          if (rc == SSH_AUTH_SUCCESS) {
            hs->stage = Handshake::Stage::done;
          } else if (rc == SSH_AUTH_ERROR) {
            hs->error = {ssh_get_error(session_)};
            teardown(hs->error.text);
            return;
          } else {
            hs->allowed = ssh_userauth_list(session_, nullptr);
            hs->stage = Handshake::Stage::methods;
          }
          more = true;
          break;
        }
        case Handshake::Stage::methods: {
          if (hs->next >= hs->methods.size()) {
            std::string list;
            for (auto& a : hs->attempted) list += (list.empty() ? "" : " ") + a;
            std::string why = hs->agent ? hs->agent->error() : std::string();
            hs->error = {why.empty() ? "unable to authenticate, attempted methods [" + list +
                                           "], no supported methods remain"
                                     : why};
            teardown(hs->error.text);
            return;
          }
          Method m = hs->methods[hs->next];
          if (!hs->inMethod && !(hs->allowed & methodFlag(m))) {
            hs->next++;
            more = true;
            break;
          }
          hs->inMethod = true;
          int rc = SSH_AUTH_ERROR;
          switch (m) {
            case Method::password:
              rc = ssh_userauth_password(session_, nullptr, hs->cfg.password.c_str());
              break;
            case Method::kbdint:
              rc = ssh_userauth_kbdint(session_, nullptr, nullptr);
              while (rc == SSH_AUTH_INFO && hs->kbdRounds++ < 32) {
                int n = ssh_userauth_kbdint_getnprompts(session_);
                for (int i = 0; i < n; ++i) ssh_userauth_kbdint_setanswer(session_, unsigned(i), hs->cfg.password.c_str());
                rc = ssh_userauth_kbdint(session_, nullptr, nullptr);
              }
              if (rc == SSH_AUTH_INFO) rc = SSH_AUTH_DENIED;
              break;
            case Method::publickey:
              rc = ssh_userauth_publickey(session_, nullptr, hs->key);
              break;
            case Method::agent:
              rc = ssh_userauth_agent(session_, nullptr);
              break;
          }
          if (rc == SSH_AUTH_AGAIN) return;
          hs->inMethod = false;
          if (rc == SSH_AUTH_SUCCESS) {
            hs->stage = Handshake::Stage::done;
          } else if (rc == SSH_AUTH_ERROR && !(hs->agent && !hs->agent->error().empty())) {
            hs->error = {ssh_get_error(session_)};
            if (hs->error.text.empty()) hs->error.text = "sign-in failed";
            teardown(hs->error.text);
            return;
          } else {
            hs->attempted.push_back(methodName(m));
            if (rc == SSH_AUTH_PARTIAL) hs->allowed = ssh_userauth_list(session_, nullptr);
            hs->next++;
          }
          more = true;
          break;
        }
        case Handshake::Stage::done: {
          loop_.cancelTimer(hs->timerId);
          // libssh leaves a given descriptor blocking; then a send of a full channel window
          // would stall the I/O thread once the socket buffer fills.
          fcntl(sessionFd_, F_SETFL, fcntl(sessionFd_, F_GETFL) | O_NONBLOCK);
          event_ = ssh_event_new();
          if (!event_ || ssh_event_add_session(event_, session_) != SSH_OK) {
            // without its event the session would never be read again
            hs->error = {"cannot watch the SSH session"};
            teardown(hs->error.text);
            return;
          }
          hostKey_ = hs->hostKey;
          hs_.reset();
          {
            std::lock_guard<std::mutex> l(hs->mu);
            hs->finished = true;
          }
          hs->signalDone();
          loop_.timer(Clock::now() + std::chrono::seconds(keep_), [this] { keepaliveTick(); });
          return;
        }
      }
    }
    return;
  }
  // libssh takes at most 4 KiB from the socket per poll; many polls per turn spare whole
  // turns of the loop (every watch polled, every task stepped, a shell's delivery thread
  // woken) during bulk transfers. An idle socket ends the batch at once.
  if (event_)
    for (int i = 0; i < 64 && ssh_event_dopoll(event_, 0) == SSH_OK; ++i) {
    }
  if (!ssh_is_connected(session_)) teardown(std::string(kConnectionLost));
}

void Connection::keepaliveTick() {
  if (closed_.load() || !session_) return;
  if (keepaliveSentAt_ != 0 && activity_->last() <= keepaliveSentAt_) {
    teardown("keepalive: the server stopped answering");
    return;
  }
  keepaliveSentAt_ = nowTicks();
  // libssh keeps one outstanding global request: the first call collects an earlier
  // answer, so that the second one sends a new request.
  ssh_send_keepalive(session_);
  ssh_send_keepalive(session_);
  loop_.timer(Clock::now() + std::chrono::seconds(keep_), [this] { keepaliveTick(); });
}

void Connection::afterTurn() {
  if (closed_.load() || hs_) return;
  for (size_t i = 0; i < tasks_.size();) {
    auto t = tasks_[i];
    if (!t->step(session_)) {
      tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), t), tasks_.end());
      continue;
    }
    if (closed_.load()) return;
    ++i;
  }
}

void Connection::teardown(const std::string& why) {
  bool wasConnecting = hs_ != nullptr;
  closed_ = true;
  {
    std::lock_guard<std::mutex> l(reasonMu_);
    if (reason_.empty()) reason_ = why;
  }
  auto tasks = std::move(tasks_);
  tasks_.clear();
  for (auto& t : tasks) t->lost(why);
  if (event_) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
    event_ = nullptr;
  }
  if (session_) {
    // the goodbye goes into the socketpair; the pump below passes it on before it closes
    ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
  }
  if (sessionFd_ >= 0) {
    // libssh never closes a descriptor given through SSH_OPTIONS_FD
    ::close(sessionFd_);
    sessionFd_ = -1;
  }
  auto hooks = std::move(closeHooks_);
  closeHooks_.clear();
  for (auto& h : hooks) h();
  hooks.clear();
  loop_.stop();
  if (via_) via_->close();
  {
    std::lock_guard<std::mutex> l(reasonMu_);
    ended_ = true;
  }
  endedCv_.notify_all();
  if (wasConnecting) {
    auto hs = std::move(hs_);
    {
      std::lock_guard<std::mutex> l(hs->mu);
      if (!hs->error) hs->error = {why};
      hs->finished = true;
    }
    hs->signalDone();
  }
}

void Connection::close() {
  if (loop_.onLoopThread()) {
    if (!closed_.load()) teardown("connection closed");
    return;
  }
  // the loop runs teardown once; a loop that already ended has nothing left to close
  loop_.post([this] {
    if (!closed_.load()) teardown("connection closed");
  });
  loop_.join();
}

bool Connection::run(const std::function<void(ssh_session)>& fn) {
  bool ran = false;
  bool posted = loop_.call([&] {
    if (closed_.load() || !session_) return;
    fn(session_);
    ran = true;
  });
  return posted && ran;
}

bool Connection::post(std::function<void(ssh_session)> fn) {
  if (closed_.load()) return false;
  return loop_.post([this, fn = std::move(fn)] {
    if (!closed_.load() && session_) fn(session_);
  });
}

bool Connection::addTask(std::shared_ptr<Task> task) {
  bool added = false;
  loop_.call([&] {
    if (closed_.load()) return;
    tasks_.push_back(task);
    added = true;
  });
  if (added) loop_.wake();
  return added;
}

void Connection::wake() { loop_.wake(); }

bool Connection::onClose(std::function<void()> fn) {
  bool added = false;
  loop_.call([&] {
    if (closed_.load()) return;
    closeHooks_.push_back(std::move(fn));
    added = true;
  });
  return added;
}

}  // namespace vl

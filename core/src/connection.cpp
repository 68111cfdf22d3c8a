// Connecting, the I/O thread's session service, keepalive and close.
#include "connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <utility>

#include "agent.h"
#include "session_setup.h"
#include "sys_calls.h"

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

// The settings' own rules and a pinned key, before anything else.
Error checkSettings(Config& c) {
  if (std::string e = normalize(c); !e.empty()) return {e};
  if (c.pinnedHostKey.empty()) return {std::string(kNotPinned), Failure::unknown};
  return {};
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
  Error prepareSignIn(const RawSigner& signer);
  int trySignIn(ssh_session s, Method m);
};

// The sign-in methods and what they need (a parsed key, the in-process agent).
Error Connection::Handshake::prepareSignIn(const RawSigner& signer) {
  const Config& c = cfg;
  if (c.auth == "none") return {};
  if (c.auth == "password") {
    methods = {Method::password, Method::kbdint};
    return {};
  }
  if (c.auth == "key") {
    const char* pass = c.passphrase.empty() ? nullptr : c.passphrase.c_str();
    if (ssh_pki_import_privkey_base64(c.privateKeyPEM.c_str(), pass, nullptr, nullptr, &key) != SSH_OK) {
      key = nullptr;
      return {"private key: " + keyParseMessage(c.privateKeyPEM, pass != nullptr)};
    }
    methods = {Method::publickey};
    return {};
  }
  if (c.auth == "signer") {
    std::string err;
    auto s = newP256Signer(c.signerPublicKey, signer, err);
    if (!s) return {err};
    agent = std::make_shared<Agent>(s);
    if (!agent->setupError().empty()) return {agent->setupError()};
    methods = {Method::agent};
    return {};
  }
  return {"unknown auth mode " + quoted(c.auth)};
}

// One round of one method; libssh's answer (SSH_AUTH_AGAIN while it waits for the server).
int Connection::Handshake::trySignIn(ssh_session s, Method m) {
  switch (m) {
    case Method::password: return ssh_userauth_password(s, nullptr, cfg.password.c_str());
    case Method::kbdint: {
      int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
      while (rc == SSH_AUTH_INFO && kbdRounds++ < 32) {
        int n = ssh_userauth_kbdint_getnprompts(s);
        for (int i = 0; i < n; ++i) ssh_userauth_kbdint_setanswer(s, unsigned(i), cfg.password.c_str());
        rc = ssh_userauth_kbdint(s, nullptr, nullptr);
      }
      return rc == SSH_AUTH_INFO ? SSH_AUTH_DENIED : rc;
    }
    case Method::publickey: return ssh_userauth_publickey(s, nullptr, key);
    case Method::agent: return ssh_userauth_agent(s, nullptr);
  }
  return SSH_AUTH_ERROR;
}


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

ConnectResult Connection::connect(const Config& config, const RawSigner& signer) {
  return connectWithin(config, signer, Deadline::max());
}

// Connecting, step by step: check the settings and prepare the sign-in before any network
// traffic, dial and set up the session, start the I/O thread on it, then wait for the
// handshake while answering the signer.
ConnectResult Connection::connectWithin(const Config& config, const RawSigner& signer, Deadline outer) {
  ConnectResult out;
  auto hs = std::make_shared<Handshake>();
  hs->cfg = config;
  const Config& c = hs->cfg;
  if (Error e = checkSettings(hs->cfg)) {
    out.error = e;
    return out;
  }
  if (Error e = hs->prepareSignIn(signer)) {
    out.error = e;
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
  Deadline dialBy = std::min(outer, Deadline(Clock::now() + std::chrono::seconds(c.timeoutSec)));
  SessionSetup set;
  if (Error e = setUpSession(c, dialBy, signer, algos, set)) {
    out.error = e;
    return out;
  }
  conn->adoptSession(set, hs);
  if (Error e = conn->startLoop()) {
    out.error = e;
    return out;
  }
  return awaitHandshake(conn, *hs);
}

// Takes the new session, its descriptor and what is left of the dial.
void Connection::adoptSession(SessionSetup& set, const std::shared_ptr<Handshake>& hs) {
  via_ = set.transport.via;
  activity_ = set.transport.activity;
  keep_ = int(hs->cfg.keepAliveSec);
  // through a jump server, a loopback name is the jump server's own machine
  serverOnLoopback_ = isLoopbackHost(hs->cfg.host) && (via_ ? via_->serverOnLoopback() : hs->cfg.network == "system");
  activity_->stamp();
  // libssh counts what it reads from the descriptor: inbound bytes for the keepalive, however
  // they were read (the session's watch, or a channel call that took them on the way)
  ssh_set_counters(set.session, &socketCount_, nullptr);
  if (hs->agent) ssh_set_agent_socket(set.session, hs->agent->takeClientFd());
  session_ = set.session;
  sessionFd_ = set.fd;
  set.session = nullptr;
  set.fd = -1;
  hs_ = hs;
  hs->deadline = Clock::now() + std::chrono::seconds(hs->cfg.timeoutSec);
}

// Starts the I/O thread and queues the handshake's first turn on it.
Error Connection::startLoop() {
  std::string started = loop_.start(
      [this] { afterTurn(); }, [keep = shared_from_this()]() mutable { keep.reset(); },
      [this] {
        if (!closed_.load()) teardown(std::string(kConnectionLost));
      });
  if (!started.empty()) {
    // no loop thread: the teardown runs here and frees what the session holds
    hs_->error = {"cannot start the I/O thread: " + started};
    Error e = hs_->error;
    teardown(e.text);
    return e;
  }
  loop_.post([this] { beginHandshake(); });
  return {};
}

// First turn on the I/O thread: the session's watch, the handshake's deadline.
void Connection::beginHandshake() {
  assert(loop_.onLoopThread());
  loop_.watch(
      sessionFd_,
      [this]() -> short {
        if (!session_) return 0;
        short ev = POLLIN;
        if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) ev |= POLLOUT;
        return ev;
      },
      [this](short) { serviceSession(); });
  hs_->timerId = loop_.timer(hs_->deadline, [this] {
    auto h = hs_;
    if (!h) return;
    // Something took the connection but never said a word of SSH: the address answered, so
    // the words say so rather than leave it like an unreachable one.
    const bool greeted = session_ && ssh_get_serverbanner(session_) != nullptr;
    h->error = {greeted ? "handshake: i/o timeout" : "handshake: no SSH greeting from the server: i/o timeout"};
    teardown(h->error.text);
  });
  serviceSession();
}

// Waits on the caller's thread until the handshake finished, answering the signer's requests
// here (the signer must run on this thread).
ConnectResult Connection::awaitHandshake(const std::shared_ptr<Connection>& conn, Handshake& hs) {
  ConnectResult out;
  bool agentOpen = hs.agent != nullptr;
  for (;;) {
    {
      std::lock_guard<std::mutex> l(hs.mu);
      if (hs.finished) break;
    }
    pollfd p[2] = {{hs.doneFd, POLLIN, 0}, {agentOpen ? hs.agent->serverFd() : -1, POLLIN, 0}};
    int n = sysPoll(p, agentOpen ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // this thread cannot wait any more: end the attempt; close() returns once the loop ended
      Error why{"handshake: poll: " + sysErrorText(errno)};
      conn->close();
      out.hostKey = hs.hostKey;
      out.error = hs.error && hs.error.text != "connection closed" ? hs.error : why;
      return out;
    }
    // a closed agent socket stays readable: stop polling it
    if (agentOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) && !hs.agent->serveOne()) agentOpen = false;
  }
  out.hostKey = hs.hostKey;
  if (hs.error) {
    out.error = hs.error;
    conn->loop_.join();
    return out;
  }
  out.conn = conn;
  return out;
}

// A close with unread input resets the connection, and the server may then drop our goodbye
// unread: end our side, then take what is still coming until the server closes (briefly).
void Connection::lingerAfterGoodbye(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  shutdown(fd, SHUT_WR);
  auto until = Clock::now() + std::chrono::milliseconds(250);
  char tmp[4096];
  for (;;) {
    ssize_t n = read(fd, tmp, sizeof tmp);
    if (n > 0) continue;
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
  }
}

void Connection::serviceSession() {
  assert(loop_.onLoopThread());
  if (closed_.load() || !session_) return;
  if (hs_) {
    // one stage after the other, as far as the server's answers so far allow
    auto hs = hs_;
    while (hs_ && handshakeStep(*hs)) {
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

// ---- the handshake's stages (I/O thread). Each answers true when the next stage can run
// now, false when it waits for the server or the attempt ended.

bool Connection::handshakeStep(Handshake& hs) {
  assert(loop_.onLoopThread());
  switch (hs.stage) {
    case Handshake::Stage::kex: return exchangeKeys(hs);
    case Handshake::Stage::none: return signInWithNone(hs);
    case Handshake::Stage::methods: return signInWithNextMethod(hs);
    case Handshake::Stage::done: finishHandshake(hs); return false;
  }
  return false;
}

bool Connection::failHandshake(Handshake& hs, Error e) {
  hs.error = std::move(e);
  teardown(hs.error.text);
  return false;
}

// Key exchange, then the presented key against the pinned one.
bool Connection::exchangeKeys(Handshake& hs) {
  int rc = ssh_connect(session_);
  if (rc == SSH_AGAIN) return false;
  if (rc != SSH_OK) {
    Error e{ssh_get_error(session_)};
    if (e.text.empty()) e.text = "handshake failed";
    return failHandshake(hs, e);
  }
  ssh_key k = nullptr;
  if (ssh_get_server_publickey(session_, &k) == SSH_OK) {
    hs.hostKey = describeKey(k);
    ssh_key_free(k);
  }
  if (!sameText(hs.hostKey.key, hs.cfg.pinnedHostKey))
    return failHandshake(hs, {std::string(kMismatch), Failure::mismatch});
  hs.hostKey.pinned = true;
  hs.stage = Handshake::Stage::none;
  return true;
}

// The "none" request: either the server lets us in, or its refusal lists the methods it takes.
bool Connection::signInWithNone(Handshake& hs) {
  int rc = ssh_userauth_none(session_, nullptr);
  if (rc == SSH_AUTH_AGAIN) return false;
  hs.attempted.push_back("none");
  if (rc == SSH_AUTH_SUCCESS) {
    hs.stage = Handshake::Stage::done;
  } else if (rc == SSH_AUTH_ERROR) {
    return failHandshake(hs, {ssh_get_error(session_)});
  } else {
    hs.allowed = ssh_userauth_list(session_, nullptr);
    hs.stage = Handshake::Stage::methods;
  }
  return true;
}

// The next prepared method the server allows; no method left ends the attempt.
bool Connection::signInWithNextMethod(Handshake& hs) {
  if (hs.next >= hs.methods.size()) {
    std::string list;
    for (auto& a : hs.attempted) list += (list.empty() ? "" : " ") + a;
    std::string why = hs.agent ? hs.agent->error() : std::string();
    return failHandshake(
        hs, {why.empty() ? "unable to authenticate, attempted methods [" + list + "], no supported methods remain" : why});
  }
  Method m = hs.methods[hs.next];
  if (!hs.inMethod && !(hs.allowed & methodFlag(m))) {
    hs.next++;
    return true;
  }
  hs.inMethod = true;
  int rc = hs.trySignIn(session_, m);
  if (rc == SSH_AUTH_AGAIN) return false;
  hs.inMethod = false;
  if (rc == SSH_AUTH_SUCCESS) {
    hs.stage = Handshake::Stage::done;
  } else if (rc == SSH_AUTH_ERROR && !(hs.agent && !hs.agent->error().empty())) {
    Error e{ssh_get_error(session_)};
    if (e.text.empty()) e.text = "sign-in failed";
    return failHandshake(hs, e);
  } else {
    hs.attempted.push_back(methodName(m));
    if (rc == SSH_AUTH_PARTIAL) hs.allowed = ssh_userauth_list(session_, nullptr);
    hs.next++;
  }
  return true;
}

// Signed in: the session turns into the connection's (its event, keepalive) and the caller
// is released.
void Connection::finishHandshake(Handshake& hs) {
  loop_.cancelTimer(hs.timerId);
  // libssh leaves a given descriptor blocking; then a send of a full channel window
  // would stall the I/O thread once the socket buffer fills.
  fcntl(sessionFd_, F_SETFL, fcntl(sessionFd_, F_GETFL) | O_NONBLOCK);
  event_ = ssh_event_new();
  if (!event_ || ssh_event_add_session(event_, session_) != SSH_OK) {
    // without its event the session would never be read again
    failHandshake(hs, {"cannot watch the SSH session"});
    return;
  }
  hostKey_ = hs.hostKey;
  hs_.reset();
  {
    std::lock_guard<std::mutex> l(hs.mu);
    hs.finished = true;
  }
  hs.signalDone();
  loop_.timer(Clock::now() + std::chrono::seconds(keep_), [this] { keepaliveTick(); });
}

// Bytes that came from the server so far: what libssh read, and what waits in the socket for it.
uint64_t Connection::bytesArrived() const {
  int queued = 0;
  if (sessionFd_ < 0 || ioctl(sessionFd_, FIONREAD, &queued) != 0 || queued < 0) queued = 0;
  return socketCount_.in_bytes + uint64_t(queued);
}

void Connection::keepaliveTick() {
  assert(loop_.onLoopThread());
  if (closed_.load() || !session_) return;
  // The server is alive when its bytes arrive, read yet or not: a turn busy elsewhere (a long
  // send, a slow job) leaves its answers in the socket. Read them now, the last answer too.
  serviceSession();
  if (closed_.load() || !session_) return;
  if (bytesArrived() != arrivedAtKeepalive_) activity_->stamp();
  if (keepaliveSentAt_ != 0 && activity_->last() <= keepaliveSentAt_) {
    teardown("keepalive: the server stopped answering");
    return;
  }
  keepaliveSentAt_ = nowTicks();
  // counted before the request: an answer that libssh reads within the calls below is new
  arrivedAtKeepalive_ = bytesArrived();
  // libssh keeps one outstanding global request: the first call collects an earlier
  // answer, so that the second one sends a new request.
  ssh_send_keepalive(session_);
  ssh_send_keepalive(session_);
  loop_.timer(Clock::now() + std::chrono::seconds(keep_), [this] { keepaliveTick(); });
}

void Activity::stamp() {
  lastInbound.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void Connection::afterTurn() {
  assert(loop_.onLoopThread());
  if (closed_.load() || hs_) return;
  const uint64_t readBefore = socketCount_.in_bytes;
  for (size_t i = 0; i < tasks_.size();) {
    auto t = tasks_[i];
    if (!t->step(session_)) {
      tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), t), tasks_.end());
      continue;
    }
    if (closed_.load()) return;
    ++i;
  }
  // A step's own channel calls read the socket too: what they took in (a reply, an exit
  // status, a close, a window adjust) is in libssh now and no poll reports it, so every task
  // looks once more before the loop waits.
  if (socketCount_.in_bytes != readBefore) {
    loop_.turnAgain();
    return;
  }
  for (auto& t : tasks_) {
    if (t->wantsTurn(session_)) {
      loop_.wake();
      break;
    }
  }
}

void Connection::teardown(const std::string& why) {
  // the loop's thread, or the caller's when that thread never started
  assert(loop_.onLoopThread() || loop_.stopped());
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
    ssh_disconnect(session_);
    // the goodbye is on its way to a server on the network: let it arrive before the close
    if (sessionFd_ >= 0 && !via_) lingerAfterGoodbye(sessionFd_);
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

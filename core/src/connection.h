#pragma once
// The engine inside the core: one SSH connection is a libssh session owned by its own I/O
// thread, plus the dials and settings checks of connecting. See core/DESIGN.md.
#include <libssh/libssh.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io_loop.h"
#include "vlcore/ops.h"
#include "vlcore/p256.h"
#include "vlcore/records.h"

namespace vl {

// Fixed error texts of connecting.
inline constexpr std::string_view kHostRequired = "host is required";
inline constexpr std::string_view kUserRequired = "user is required";
inline constexpr std::string_view kJumpHasJump = "a jump server cannot have its own jump server";
inline constexpr std::string_view kJumpNotPinned = "the jump server's identity is not confirmed yet";
inline constexpr std::string_view kNotPinned = "host key is not pinned yet";
inline constexpr std::string_view kMismatch = "host key does not match the pinned key";
inline constexpr std::string_view kJumpChanged = "the jump server's identity has changed; connection stopped";
inline constexpr std::string_view kTailnetNotStarted = "built-in tailnet is not started";
// How every call waiting on a connection ends when the connection goes first.
inline constexpr std::string_view kConnectionLost = "connection lost";
// Opening a session channel (exec, shell, stream) or a jump server's channel waits this long
// at most for the server's answers (a server can answer keepalives and still never open one).
inline constexpr std::chrono::milliseconds kOpenLimit{60000};
// Largest keepalive interval and time limit in seconds (one day); larger settings are cut to it.
inline constexpr int64_t kMaxLimitSec = 24 * 60 * 60;

// When inbound bytes last arrived on a transport (steady clock, nanoseconds).
struct Activity {
  std::atomic<int64_t> lastInbound{0};
  void stamp();
  int64_t last() const { return lastInbound.load(std::memory_order_relaxed); }
};

// Checks and completes the settings in place (defaults for port, network, auth,
// keepalive and time limit; jump server rules). A keepalive interval or time limit of zero or
// less gets its default, one above kMaxLimitSec is cut to it. Empty text when fine.
std::string normalize(Config& config);
// host ":" port, with the host in square brackets when it holds a colon.
std::string addressOf(const std::string& host, int64_t port);
// "localhost", an address of 127.0.0.0/8 or ::1: a name for this machine itself.
bool isLoopbackHost(const std::string& host);
// `s` as a double-quoted literal with escapes.
std::string quoted(const std::string& s);
// Host-key algorithms to offer for a pinned key text; empty when it does not parse.
std::string hostKeyAlgorithmsFor(const std::string& pinnedBase64);
// Describes a host key (type, fingerprint, base64); "pinned" false.
HostKeyInfo describeKey(ssh_key key);
// Equal lengths, then every byte compared (no early exit).
bool sameText(const std::string& a, const std::string& b);
// Overwrites the text's bytes before it goes away.
void wipe(std::string& s);

// A byte stream to a server: `fd` is what libssh reads: the network socket itself, or through
// a jump server one end of a socketpair that the jump connection pumps.
class Connection;
struct SessionSetup;
struct Transport {
  int fd = -1;                           // for SSH_OPTIONS_FD; owned until handed to a session
  std::shared_ptr<Activity> activity;    // stamped by the jump's pump for inbound bytes
  std::shared_ptr<Connection> via;       // the jump connection the stream runs through
  void closeAll();
};

// Dials TCP to `address` (host:port form) with the deadline. Error texts hold the system's words
// ("connection refused", "i/o timeout", "no such host").
Error dialTcp(const std::string& host, int64_t port, Deadline deadline, int& fdOut);
// Network dial: "system" or "tailnet" (through the registered dialer).
Error dialNetwork(const std::string& network, const std::string& host, int64_t port, Deadline deadline, int& fdOut);
// The tailnet node registers how it dials; none registered means the node is not started.
using TailnetDialer = std::function<Error(const std::string& host, int64_t port, Deadline deadline, int& fdOut)>;
void setTailnetDialer(TailnetDialer dialer);
// The transport to the target of `config` (through its jump server when set). `config` is normalized.
Error dialTarget(Deadline deadline, const RawSigner& signer, const Config& config, Transport& out);

// Test hook: when set, called with the normalized settings instead of dialing.
using DialHook = std::function<void(const Config&)>;
void setDialHookForTests(DialHook hook);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Work the I/O thread drives for one channel (exec, shell, forward, bridge).
  class Task {
   public:
    virtual ~Task() = default;
    // Called on the I/O thread after every turn (packets processed). Return false when done.
    virtual bool step(ssh_session session) = 0;
    // Called once on the I/O thread when the connection ends while the task is still running.
    virtual void lost(const std::string& why) = 0;
    // Asked on the I/O thread after every task has stepped: true when the task could go on at
    // once although no descriptor will report it (another turn follows without waiting).
    virtual bool wantsTurn(ssh_session) { return false; }
  };

  // Opens a connection (settings check, pinned key, dial, handshake, sign-in). Runs on the
  // caller's thread, which also answers the signer's requests.
  static ConnectResult connect(const Config& config, const RawSigner& signer);
  // As connect, with a deadline shared with an outer attempt (the jump server's dial).
  static ConnectResult connectWithin(const Config& config, const RawSigner& signer, Deadline outer);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Ends the connection, its tasks and its jump connection. Once; any thread.
  void close();
  bool isOpen() const { return !closed_.load(); }
  const HostKeyInfo& hostKey() const { return hostKey_; }
  const std::shared_ptr<Connection>& via() const { return via_; }
  // The server was reached at a loopback address of this machine (directly, or through jump
  // servers that were): its own 127.0.0.1 may well be this machine's.
  bool serverOnLoopback() const { return serverOnLoopback_; }

  // Runs fn(session) on the I/O thread and waits. False (fn not run) once the connection ended.
  bool run(const std::function<void(ssh_session)>& fn);
  // Queues fn(session) without waiting. False when the connection ended.
  bool post(std::function<void(ssh_session)> fn);
  // Adds a task (from any thread). False (task not added, lost() not called) when ended.
  bool addTask(std::shared_ptr<Task> task);
  // Asks the I/O thread to step the tasks again (after a caller queued input for one).
  void wake();
  // Runs on the I/O thread when the connection ends (close hooks: forward listeners).
  bool onClose(std::function<void()> fn);
  // The loop, for watches and timers of tasks (use only on the I/O thread).
  IoLoop& loop() { return loop_; }
  // Why the connection ended ("connection lost" when not known).
  std::string endReason() const;
  // Waits until the connection has ended (any cause); false when `timeout` passed first.
  bool waitEnded(std::chrono::milliseconds timeout) const;
  // How long opening a channel on this connection may take (kOpenLimit; tests shorten it).
  std::chrono::milliseconds openLimit() const { return std::chrono::milliseconds(openLimitMs_.load()); }
  void setOpenLimitForTests(std::chrono::milliseconds limit) { openLimitMs_.store(limit.count()); }

 private:
  Connection();
  struct Handshake;
  // connecting, in its steps (see connectWithin)
  void adoptSession(SessionSetup& set, const std::shared_ptr<Handshake>& hs);
  Error startLoop();
  void beginHandshake();
  static ConnectResult awaitHandshake(const std::shared_ptr<Connection>& conn, Handshake& hs);
  // the handshake's stages, on the I/O thread
  bool handshakeStep(Handshake& hs);
  bool exchangeKeys(Handshake& hs);
  bool signInWithNone(Handshake& hs);
  bool signInWithNextMethod(Handshake& hs);
  void finishHandshake(Handshake& hs);
  bool failHandshake(Handshake& hs, Error e);
  void afterTurn();
  void serviceSession();
  void teardown(const std::string& why);
  void keepaliveTick();
  uint64_t bytesArrived() const;
  static void lingerAfterGoodbye(int fd);

  IoLoop loop_;
  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  int sessionFd_ = -1;
  std::shared_ptr<Connection> via_;
  std::shared_ptr<Activity> activity_;
  HostKeyInfo hostKey_;
  int keep_ = 20;
  bool serverOnLoopback_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> openLimitMs_{kOpenLimit.count()};
  std::vector<std::shared_ptr<Task>> tasks_;        // I/O thread only
  std::vector<std::function<void()>> closeHooks_;   // I/O thread only
  std::shared_ptr<Handshake> hs_;                   // I/O thread only, while connecting
  int64_t keepaliveSentAt_ = 0;                     // I/O thread only
  ssh_counter_struct socketCount_{};                // bytes libssh moved on the descriptor (I/O thread)
  uint64_t arrivedAtKeepalive_ = 0;                 // bytesArrived() when the last request went
  mutable std::mutex reasonMu_;
  mutable std::condition_variable endedCv_;
  bool ended_ = false;
  std::string reason_;
};

}  // namespace vl

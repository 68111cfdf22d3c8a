// Dialing: TCP with a deadline, the tailnet dialer, and the target through a jump server.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "connection.h"
#include "sys_calls.h"

namespace vl {
namespace {

// Guards both hooks below. The tailnet dialer is copied out and run after the lock is released,
// but the dial hook runs with it held, so that hook must not call either setter.
std::mutex g_hookMu;
TailnetDialer g_tailnet;
DialHook g_dialHook;

// Whole milliseconds left, rounded down: 1.9 ms gives 1. A deadline already past gives 0, because
// poll() takes a negative timeout as "wait for ever".
int msLeft(Deadline d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d - std::chrono::steady_clock::now()).count();
  return ms < 0 ? 0 : int(ms);
}

}  // namespace

// Clearing `fd` and `via` makes a second call harmless.
void Transport::closeAll() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  if (via) {
    via->close();
    via.reset();
  }
}

void setTailnetDialer(TailnetDialer dialer) {
  std::lock_guard<std::mutex> l(g_hookMu);
  g_tailnet = std::move(dialer);
}

void setDialHookForTests(DialHook hook) {
  std::lock_guard<std::mutex> l(g_hookMu);
  g_dialHook = std::move(hook);
}

Error dialTcp(const std::string& host, int64_t port, Deadline deadline, int& fdOut) {
  fdOut = -1;
  std::string addr = addressOf(host, port);
  if (port <= 0 || port > 65535) return {"dial tcp " + addr + ": invalid port"};
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc == EAI_ADDRFAMILY || (rc == EAI_NONAME && hints.ai_flags)) {
    // loopback-only machines have no "configured" address family for ::1
    hints.ai_flags = 0;
    rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  }
  if (rc != 0) {
    if (rc == EAI_NONAME || rc == EAI_NODATA) return {"lookup " + host + ": no such host"};
    return {"lookup " + host + ": " + gai_strerror(rc)};
  }
  std::string last = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    // Non-blocking, so connect() returns at once with EINPROGRESS and the wait happens in poll(),
    // where the deadline applies.
    int s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (s < 0) {
      last = sysErrorText(errno);
      continue;
    }
    int r = connect(s, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int n;
      // The time left is computed again for each retry, so signals cannot stretch the wait beyond
      // the deadline.
      do n = poll(&p, 1, msLeft(deadline));
      while (n < 0 && errno == EINTR);
      // All addresses share one deadline, so a timeout ends the whole dial instead of trying the
      // next address.
      if (n == 0) {
        ::close(s);
        freeaddrinfo(res);
        return {"dial tcp " + addr + ": i/o timeout"};
      }
      int err = 0;
      socklen_t len = sizeof err;
      // Writable only means the attempt has finished; SO_ERROR tells how. The result goes into
      // errno so that an immediate and a delayed failure share the error path below.
      getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err ? -1 : 0;
      errno = err;
    }
    if (r == 0) {
      freeaddrinfo(res);
      int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fdOut = s;
      return {};
    }
    // Only the latest failure is kept: if two addresses fail, the returned text describes the
    // second.
    last = "connect: " + sysErrorText(errno);
    ::close(s);
  }
  freeaddrinfo(res);
  return {"dial tcp " + addr + ": " + last};
}

Error dialNetwork(const std::string& network, const std::string& host, int64_t port, Deadline deadline, int& fdOut) {
  if (network.empty() || network == "system") return dialTcp(host, port, deadline, fdOut);
  if (network == "tailnet") {
    TailnetDialer d;
    {
      std::lock_guard<std::mutex> l(g_hookMu);
      // Calling a copy lets a slow dial run without blocking other dials or setTailnetDialer().
      d = g_tailnet;
    }
    if (!d) return {std::string(kTailnetNotStarted)};
    return d(host, port, deadline, fdOut);
  }
  return {"unknown network mode " + network};
}

Error openBridge(const std::shared_ptr<Connection>& jump, const std::string& host, int64_t port,
                 const std::shared_ptr<Activity>& activity, Deadline deadline, int& fdOut);

Error dialTarget(Deadline deadline, const RawSigner& signer, const Config& config, Transport& out) {
  {
    std::lock_guard<std::mutex> l(g_hookMu);
    if (g_dialHook) {
      g_dialHook(config);
      return {"dialing is disabled by a test hook"};
    }
  }
  out.activity = std::make_shared<Activity>();
  if (!config.jump) return dialNetwork(config.network, config.host, config.port, deadline, out.fd);
  Config jc = *config.jump;
  // The copy has no jump of its own, so the jump server is dialed directly and the chain stays one
  // level deep.
  jc.jump.reset();
  ConnectResult j = Connection::connectWithin(jc, signer, deadline);
  // Wiped before the result is looked at, so the copied secrets go on success and failure alike.
  wipeSecrets(jc);
  if (!j.conn) {
    if (j.error.kind == Failure::mismatch) return {std::string(kJumpChanged)};
    return {"jump server: " + j.error.text};
  }
  int fd = -1;
  if (Error e = openBridge(j.conn, config.host, config.port, out.activity, deadline, fd)) {
    // `out.via` is not set yet, so closeAll() would not reach the jump connection; it has to be
    // closed here.
    j.conn->close();
    return {"through jump server: " + e.text};
  }
  out.fd = fd;
  out.via = j.conn;
  return {};
}

}  // namespace vl

/*
 * Builds loopback sockets for connection tests: listeners on free or fixed ports, a
 * byte-forwarding proxy, a silent listener, a held port and a listener that sends a greeting. The
 * proxy and the greeter each run a thread that blocks in poll() without a timeout, so a byte
 * written to their wake pipe is what makes them notice a request. Other threads talk to the
 * proxy's loop only through atomic flags followed by that byte, while the list of pairs belongs to
 * the loop until the destructor has joined it. The silent listener has no thread: it accepts when
 * its count is asked for.
 */
#include "tcp_tools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace vltest {

// The address is zeroed and its port never set, so bind() gets port 0 and the kernel picks a free
// one.
int listenLoopback(bool ipv6, int* port) {
  int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(s, 128) != 0) {
    close(s);
    throw std::runtime_error("bind/listen failed");
  }
  // Reads back the port the kernel chose; it arrives in network byte order, hence ntohs below.
  getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
  *port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return s;
}

namespace {
sockaddr_in loopbackAt(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  return a;
}
}  // namespace

int listenLoopbackOn(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in a = loopbackAt(port);
  if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(s, 128) != 0) {
    close(s);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  return s;
}

// Finds out by really binding to ::1 and closing the socket again, so a host without IPv6 gives
// false instead of an exception.
bool ipv6LoopbackAvailable() {
  try {
    int port = 0;
    close(listenLoopback(true, &port));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

int dialLoopback(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Moves what is readable from `from` to `to`; false when either side is done.
bool pump(int from, int to) {
  char buf[65536];
  ssize_t n = read(from, buf, sizeof buf);
  // End of file (0) and real errors end the pair; EAGAIN or EINTR only mean there is nothing to
  // move now, so the pair stays.
  if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
  ssize_t off = 0;
  // write() may take only part of the buffer: with n = 1000 and a first write of 600, the next one
  // sends the 400 bytes from offset 600.
  while (off < n) {
    ssize_t w = write(to, buf + off, size_t(n - off));
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{to, POLLOUT, 0};
        poll(&p, 1, 1000);
        continue;
      }
      return false;
    }
    off += w;
  }
  return true;
}

}  // namespace

TcpProxy::TcpProxy(int targetPort) : target_(targetPort) {
  listen_ = listenLoopback(false, &port_);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  th_ = std::thread([this] { loop(); });
}

TcpProxy::~TcpProxy() {
  // The flag must be set before the wake byte: the other way round, the loop could drain the byte,
  // still see stop_ false and block in poll() again, and join() would never return.
  stop_ = true;
  wake();
  th_.join();
  for (auto& p : pairs_) {
    close(p.a);
    close(p.b);
  }
  close(listen_);
  close(wake_[0]);
  close(wake_[1]);
}

void TcpProxy::wake() {
  char c = 1;
  (void)!write(wake_[1], &c, 1);
}

void TcpProxy::pause() {
  paused_ = true;
  wake();
}

void TcpProxy::resume() {
  paused_ = false;
  wake();
}

void TcpProxy::dropAll() {
  drop_ = true;
  wake();
}

void TcpProxy::loop() {
  while (!stop_) {
    // exchange() takes the request and clears it in one step, so one dropAll() closes the pairs
    // once and a call arriving later is kept for the next round.
    if (drop_.exchange(false)) {
      for (auto& p : pairs_) {
        shutdown(p.a, SHUT_RDWR);
        shutdown(p.b, SHUT_RDWR);
        close(p.a);
        close(p.b);
      }
      pairs_.clear();
    }
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
    // One snapshot serves the whole round. The layout of fds depends on it, so reading paused_
    // again after poll() could index entries that were never added.
    bool paused = paused_;
    // While paused the pairs are not polled, so their bytes wait in the kernel's socket buffers;
    // new connections are still accepted and dialled.
    if (!paused)
      for (auto& p : pairs_) {
        fds.push_back({p.a, POLLIN, 0});
        fds.push_back({p.b, POLLIN, 0});
      }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      char b[64];
      // Empties the non-blocking pipe; a byte left in it would make each later poll() return at
      // once.
      while (read(wake_[0], b, sizeof b) > 0) {}
    }
    if (fds[1].revents & POLLIN) {
      int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        accepted_++;
        int s = dialLoopback(target_);
        if (s < 0) close(c);
        else pairs_.push_back({c, s});
      }
    }
    if (paused) continue;
    // a pair accepted in this round was not polled yet: keep it for the next
    size_t polled = (fds.size() - 2) / 2;
    std::vector<Pair> keep;
    // Pair i sits at fds[2 + 2i] and fds[3 + 2i]. With two pairs polled, fds has 6 entries and
    // polled is 2, so a pair just accepted at index 2 is kept without looking up an entry.
    for (size_t i = 0; i < pairs_.size(); ++i) {
      if (i >= polled) {
        keep.push_back(pairs_[i]);
        continue;
      }
      const pollfd& pa = fds[2 + 2 * i];
      const pollfd& pb = fds[3 + 2 * i];
      bool ok = true;
      if (pa.revents) ok = pump(pairs_[i].a, pairs_[i].b);
      // Skipped when the first direction has ended, as the pair is then closed as a whole.
      if (ok && pb.revents) ok = pump(pairs_[i].b, pairs_[i].a);
      if (ok) keep.push_back(pairs_[i]);
      else {
        close(pairs_[i].a);
        close(pairs_[i].b);
      }
    }
    pairs_.swap(keep);
  }
}

BlackHole::BlackHole(bool ipv6) {
  listen_ = listenLoopback(ipv6, &port_);
  // Non-blocking, so that accept4() in acceptPending() fails once the backlog is empty instead of
  // hanging the caller.
  fcntl(listen_, F_SETFL, O_NONBLOCK);
}

BlackHole::BlackHole(On fixed) : port_(fixed.port) {
  listen_ = listenLoopbackOn(fixed.port);
  fcntl(listen_, F_SETFL, O_NONBLOCK);
}

BlackHole::~BlackHole() {
  std::lock_guard<std::mutex> l(mu_);
  for (int c : conns_) close(c);
  close(listen_);
}

void BlackHole::acceptPending() {
  for (;;) {
    int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) break;
    conns_.push_back(c);
  }
}

// The kernel completes connections into the backlog by itself, so they are collected here before
// counting. Descriptors stay in conns_ until destruction, so a client that has left still counts.
int BlackHole::accepted() {
  std::lock_guard<std::mutex> l(mu_);
  acceptPending();
  return int(conns_.size());
}

HeldPort::HeldPort(int port) {
  // No SO_REUSEADDR: a listener that sets it still cannot bind here.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = loopbackAt(port);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot hold 127.0.0.1:" + std::to_string(port));
  }
}

HeldPort::~HeldPort() { close(fd_); }

Greeter::Greeter(std::string text, int port) : text_(std::move(text)) {
  listen_ = port > 0 ? listenLoopbackOn(port) : listenLoopback(false, &port_);
  // Only the free-port branch above fills port_; a fixed port is stored here.
  if (port > 0) port_ = port;
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(listen_);
    throw std::runtime_error("pipe failed");
  }
  th_ = std::thread([this] { loop(); });
}

Greeter::~Greeter() {
  char c = 1;
  (void)!write(wake_[1], &c, 1);
  th_.join();
  for (int c : conns_) close(c);
  close(listen_);
  close(wake_[0]);
  close(wake_[1]);
}

void Greeter::loop() {
  for (;;) {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // A wake byte has just one meaning here, to stop, so it is neither drained nor paired with a
    // flag.
    if (fds[0].revents) return;
    if (!(fds[1].revents & POLLIN)) continue;
    const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    size_t off = 0;
    while (off < text_.size()) {
      // MSG_NOSIGNAL turns a client that already left into an error return; without it SIGPIPE
      // could end the test process.
      const ssize_t w = send(c, text_.data() + off, text_.size() - off, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      off += size_t(w);
    }
    // Kept even when sending failed, so the destructor closes it.
    conns_.push_back(c);
  }
}

}  // namespace vltest

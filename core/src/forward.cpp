// Local port forwards: a listener on 127.0.0.1 watched by the connection's I/O
// thread; every accepted connection becomes a direct-tcpip channel task.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "channel_pump.h"
#include "connection.h"
#include "vlcore/ops.h"

namespace vl {
namespace {

// Carries one accepted local connection through one channel.
class Pair : public Connection::Task {
 public:
  Pair(Connection* conn, std::string host, int port, int fd)
      : conn_(conn), host_(std::move(host)), port_(port), fd_(fd) {}
  ~Pair() override {
    pump_.reset();  // its sender thread may still use the descriptor
    if (fd_ >= 0) ::close(fd_);
  }

  bool step(ssh_session s) override {
    if (!open_) {
      if (!ch_) ch_ = ssh_channel_new(s);
      if (!ch_) return finish();
      int rc = ssh_channel_open_forward(ch_, host_.c_str(), port_, "127.0.0.1", 0);
      if (rc == SSH_AGAIN) return true;
      if (rc != SSH_OK) return finish();  // refused by the server: only this connection closes
      open_ = true;
      pump_ = std::make_unique<ChannelPump>(ch_, fd_, nullptr, true);
      // The sends to the local client on a thread of their own, beside this thread's reading
      // and decrypting; without one the pump sends itself. The connection outlives its tasks.
      Connection* conn = conn_;
      pump_->sendOnOwnThread([conn] { conn->wake(); });
      watch_ = conn_->loop().watch(
          fd_, [this] { return pump_->events(); }, [this](short r) { pump_->ready(r); });
    }
    return pump();
  }

  void lost(const std::string&) override {
    // the session frees the channel; the local side just sees the end
    ch_ = nullptr;
    finish();
  }

 private:
  bool finish() {
    if (watch_) conn_->loop().unwatch(watch_);
    watch_ = 0;
    pump_.reset();  // joins its sender before the descriptor closes
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (ch_) {
      if (ssh_channel_is_open(ch_)) ssh_channel_close(ch_);
      ssh_channel_free(ch_);
    }
    ch_ = nullptr;
    return false;
  }

  bool pump() {
    // The loop steps this pair again whenever libssh read anything during the steps (see
    // Connection::afterTurn) and when the sender has room again: no timer is needed for
    // bytes that arrived inside one of this step's own calls.
    bool moved = false;
    // a failed write: the local peer went away; a failed read: it reset the connection
    if (pump_->move(moved) != ChannelPump::Result::ok) return finish();
    bool chGone = !ssh_channel_is_open(ch_);
    bool chEof = pump_->chEof(), toFdEmpty = pump_->toFdEmpty();
    if ((chEof && pump_->fdEof() && toFdEmpty && pump_->toChEmpty()) || (chGone && chEof && toFdEmpty) ||
        (chGone && !chEof && ssh_channel_poll(ch_, 0) <= 0))
      return finish();
    return true;
  }

  Connection* conn_;
  std::string host_;
  int port_;
  int fd_;
  ssh_channel ch_ = nullptr;
  bool open_ = false;
  std::unique_ptr<ChannelPump> pump_;
  uint64_t watch_ = 0;
};

int listenOn(int port, std::string& error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("listen tcp: ") + strerror(errno);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
    error = "listen tcp 127.0.0.1:" + std::to_string(port) + ": " + strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

class Forward {
 public:
  std::weak_ptr<Connection> conn;
  std::mutex mu;
  int fd = -1;          // the listener, until closed
  uint64_t watch = 0;   // loop thread only
  bool backoff = false;  // loop thread only: out of descriptors, not polled until a retry

  // Loop thread (or after the loop ended): stops accepting.
  void closeListener() {
    std::lock_guard<std::mutex> l(mu);
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

ForwardOpenResult openForward(const std::shared_ptr<Connection>& conn, std::string_view hostIn, int32_t port) {
  if (port <= 0 || port > 65535) return {nullptr, 0, "invalid port"};
  if (!conn) return {nullptr, 0, "connection lost"};
  std::string error;
  int fd = -1;
  // A server on this machine reaches its own loopback port at this machine's: a listener of
  // the same number would take the server's connection to it and forward it once more,
  // without end, whenever nothing else listens there. Such a forward takes another number.
  const std::string target = hostIn.empty() ? std::string("127.0.0.1") : std::string(hostIn);
  const bool wouldLoop = conn->serverOnLoopback() && isLoopbackHost(target);
  if (port >= 1024 && !wouldLoop) fd = listenOn(port, error);
  if (fd < 0) fd = listenOn(0, error);
  if (fd < 0) return {nullptr, 0, error};
  sockaddr_in a{};
  socklen_t alen = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen);
  int32_t localPort = ntohs(a.sin_port);

  // The channel request carries host and port as separate fields, so an IPv6 host such
  // as ::1 goes as it is (what "[::1]:port" names).
  std::string host = hostIn.empty() ? std::string("127.0.0.1") : std::string(hostIn);
  auto fwd = std::make_shared<Forward>();
  fwd->conn = conn;
  fwd->fd = fd;
  Connection* raw = conn.get();
  std::weak_ptr<Forward> wf = fwd;
  bool watched = conn->run([&](ssh_session) {
    fwd->watch = raw->loop().watch(
        fd,
        [wf] {
          auto f = wf.lock();
          return short(f && !f->backoff ? POLLIN : 0);
        },
        [raw, wf, host, port](short) {
          auto f = wf.lock();
          if (!f) return;
          for (;;) {
            int lfd;
            {
              std::lock_guard<std::mutex> l(f->mu);
              if (f->fd < 0) return;
              lfd = f->fd;
            }
            int c = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) {
              if (errno == EINTR || errno == ECONNABORTED) continue;
              if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The waiting connection keeps the listener readable: polling it now would
                // spin the I/O thread. Rest a moment; the backlog keeps the connection.
                f->backoff = true;
                raw->loop().timer(IoLoop::Clock::now() + std::chrono::milliseconds(100), [wf] {
                  if (auto g = wf.lock()) g->backoff = false;
                });
              }
              return;  // EAGAIN, or out of descriptors for now
            }
            raw->addTask(std::make_shared<Pair>(raw, host, port, c));
          }
        });
  });
  // the connection's end closes the listener; a connection that already ended closes it now
  if (!watched || !conn->onClose([wf, raw] {
        if (auto f = wf.lock()) {
          raw->loop().unwatch(f->watch);
          f->closeListener();
        }
      })) {
    fwd->closeListener();
  }
  return {fwd, localPort, {}};
}

void close(Forward& f) {
  auto c = f.conn.lock();
  Forward* p = &f;
  // on the loop thread, so that no accept is running; an ended loop already closed it
  if (!c || !c->run([p, c](ssh_session) {
        c->loop().unwatch(p->watch);
        p->closeListener();
      }))
    f.closeListener();
}

}  // namespace vl

#include "pump.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vl {
namespace {
constexpr size_t kBuf = 256 * 1024;
constexpr size_t kChunk = 64 * 1024;
}  // namespace

void Activity::stamp() {
  lastInbound.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

FdPump::FdPump(IoLoop& loop, int a, int b, std::shared_ptr<Activity> activity)
    : loop_(loop), a_(a), b_(b), activity_(std::move(activity)) {
  fcntl(a_, F_SETFL, fcntl(a_, F_GETFL) | O_NONBLOCK);
  fcntl(b_, F_SETFL, fcntl(b_, F_GETFL) | O_NONBLOCK);
  auto want = [this](int fd) -> short {
    if (done_) return 0;
    Dir& in = fd == a_ ? ab_ : ba_;   // what we read from fd
    Dir& out = fd == a_ ? ba_ : ab_;  // what we write to fd
    short ev = 0;
    if (!in.eof && in.buf.size() - in.off < kBuf) ev |= POLLIN;
    if (out.buf.size() > out.off) ev |= POLLOUT;
    return ev;
  };
  wa_ = loop_.watch(a_, [want, this] { return want(a_); }, [this](short r) { onReady(a_, r); });
  wb_ = loop_.watch(b_, [want, this] { return want(b_); }, [this](short r) { onReady(b_, r); });
}

FdPump::~FdPump() { finish(); }

void FdPump::drain() {
  if (done_) return;
  char tmp[kChunk];
  for (;;) {
    ssize_t n = read(b_, tmp, sizeof tmp);
    if (n <= 0) break;
    ba_.buf.append(tmp, size_t(n));
  }
  while (ba_.buf.size() > ba_.off) {
    ssize_t n = send(a_, ba_.buf.data() + ba_.off, ba_.buf.size() - ba_.off, MSG_NOSIGNAL);
    if (n > 0) {
      ba_.off += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    pollfd p{a_, POLLOUT, 0};
    if (n < 0 && errno == EAGAIN && poll(&p, 1, 200) > 0) continue;
    break;
  }
  // A close with unread input resets the connection, and the peer may then drop our goodbye
  // unread: end our side, then take what is still coming until the peer closes (briefly).
  shutdown(a_, SHUT_WR);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  for (;;) {
    ssize_t n = read(a_, tmp, sizeof tmp);
    if (n > 0) continue;
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    pollfd p{a_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
  }
  finish();
}

void FdPump::finish() {
  if (wa_) loop_.unwatch(wa_);
  if (wb_) loop_.unwatch(wb_);
  wa_ = wb_ = 0;
  if (a_ >= 0) ::close(a_);
  if (b_ >= 0) ::close(b_);
  a_ = b_ = -1;
  done_ = true;
}

void FdPump::onReady(int fd, short rev) {
  if (done_) return;
  int other = fd == a_ ? b_ : a_;
  Dir& in = fd == a_ ? ab_ : ba_;
  Dir& out = fd == a_ ? ba_ : ab_;
  if (rev & (POLLIN | POLLHUP | POLLERR)) {
    char tmp[kChunk];
    while (!in.eof && in.buf.size() - in.off < kBuf) {
      ssize_t n = read(fd, tmp, sizeof tmp);
      if (n > 0) {
        if (fd == a_ && activity_) activity_->stamp();
        // Drop what was passed on: under a steady stream the far side never takes all, and
        // the buffer would keep every byte since it last did.
        if (in.off > 0 && (in.off == in.buf.size() || in.off >= kBuf)) {
          in.buf.erase(0, in.off);
          in.off = 0;
        }
        in.buf.append(tmp, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      in.eof = true;  // end of stream or an error: pass the end on once the buffer is out
    }
  }
  // flush both directions as far as the sockets take it
  for (int pass = 0; pass < 2; ++pass) {
    int dst = pass == 0 ? other : fd;
    Dir& d = pass == 0 ? in : out;
    while (d.buf.size() > d.off) {
      ssize_t n = send(dst, d.buf.data() + d.off, d.buf.size() - d.off, MSG_NOSIGNAL);
      if (n > 0) {
        d.off += size_t(n);
        continue;
      }
      if (n < 0 && (errno == EINTR)) continue;
      if (n < 0 && errno == EAGAIN) break;
      finish();  // the destination is gone: drop the stream
      return;
    }
    if (d.off == d.buf.size()) {
      d.buf.clear();
      d.off = 0;
    }
  }
  if (ab_.eof && ab_.buf.empty()) shutdown(b_, SHUT_WR);
  if (ba_.eof && ba_.buf.empty()) shutdown(a_, SHUT_WR);
  if (ab_.eof && ba_.eof && ab_.buf.empty() && ba_.buf.empty()) finish();
}

}  // namespace vl

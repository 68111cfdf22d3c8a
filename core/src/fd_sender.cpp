#include "fd_sender.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "sys_calls.h"

namespace vl {

bool sendSome(int fd, const char* bytes, size_t len, size_t& sent) {
  while (sent < len) {
    ssize_t w = send(fd, bytes + sent, len - sent, MSG_NOSIGNAL);
    if (w > 0) {
      sent += size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    return w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

FdSender::FdSender(int fd, std::function<void()> wake) : fd_(fd), wake_(std::move(wake)) {}

FdSender::~FdSender() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (stopFd_ >= 0) {
    uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
  }
  if (th_.joinable()) th_.join();
  if (stopFd_ >= 0) ::close(stopFd_);
}

bool FdSender::start() {
  stopFd_ = sysEventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) return false;
  try {
    th_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

char* FdSender::space(size_t& room) {
  std::lock_guard<std::mutex> l(mu_);
  if (filling_.bytes && filling_.len == kChunkBytes) queueFilling();
  if (queued_ + filling_.len >= kCapBytes) {
    starved_ = true;
    room = 0;
    return nullptr;
  }
  if (!filling_.bytes) {
    if (!spare_.empty()) {
      filling_.bytes = std::move(spare_.back());
      spare_.pop_back();
    } else {
      filling_.bytes.reset(new char[kChunkBytes]);  // not cleared: only what is filled is sent
    }
    filling_.len = 0;
  }
  room = kChunkBytes - filling_.len;
  return filling_.bytes.get() + filling_.len;
}

void FdSender::filled(size_t n) {
  std::lock_guard<std::mutex> l(mu_);
  filling_.len += n;
}

void FdSender::queueFilling() {
  if (!filling_.bytes || filling_.len == 0) return;
  queued_ += filling_.len;
  queue_.push_back(std::move(filling_));
  filling_ = Chunk{};
  cv_.notify_one();
}

void FdSender::flush() {
  std::lock_guard<std::mutex> l(mu_);
  queueFilling();
}

void FdSender::end() {
  std::lock_guard<std::mutex> l(mu_);
  queueFilling();
  ending_ = true;
  cv_.notify_one();
}

bool FdSender::failed() const {
  std::lock_guard<std::mutex> l(mu_);
  return failed_;
}

bool FdSender::idle() const {
  std::lock_guard<std::mutex> l(mu_);
  return queued_ == 0 && filling_.len == 0 && (!ending_ || ended_);
}

// False when the descriptor failed or the sender is stopping.
bool FdSender::sendChunk(const Chunk& c) {
  size_t sent = 0;
  for (;;) {
    if (!sendSome(fd_, c.bytes.get(), c.len, sent)) return false;
    if (sent == c.len) return true;
    // the client reads slower than we hand over: wait for room, or for the stop
    pollfd p[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
    int n = sysPoll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || p[1].revents) return false;
  }
}

void FdSender::run() {
  for (;;) {
    Chunk c;
    {
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait(l, [&] { return stop_ || !queue_.empty() || (ending_ && !ended_); });
      if (stop_) return;
      if (queue_.empty()) {
        // everything handed over went out before the end is passed on
        l.unlock();
        shutdown(fd_, SHUT_WR);
        l.lock();
        ended_ = true;
        l.unlock();
        wake_();
        return;
      }
      c = std::move(queue_.front());
      queue_.pop_front();
    }
    const bool sent = sendChunk(c);
    bool wakeIo;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (stop_) return;
      queued_ -= c.len;
      // one kept for the next bytes; an idle connection holds no more than that
      if (spare_.empty()) spare_.push_back(std::move(c.bytes));
      if (!sent) failed_ = true;
      // half drained: the I/O side reads again while the rest still goes out
      wakeIo = failed_ || (starved_ && queued_ <= kCapBytes / 2);
      if (wakeIo) starved_ = false;
    }
    if (wakeIo) wake_();
    if (!sent) return;
  }
}

}  // namespace vl

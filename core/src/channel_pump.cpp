#include "channel_pump.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vl {
namespace {
constexpr size_t kCap = 256 * 1024;
constexpr size_t kChunk = 32768;
// one read from the channel takes what several packets brought: fewer calls and fewer sends
constexpr size_t kReadChunk = 128 * 1024;

}  // namespace

ChannelPump::~ChannelPump() = default;

bool ChannelPump::sendOnOwnThread(std::function<void()> wake) {
  auto s = std::make_unique<FdSender>(fd_, std::move(wake));
  if (!s->start()) return false;
  sender_ = std::move(s);
  return true;
}

short ChannelPump::events() const {
  short ev = 0;
  if (!fdEof_ && toCh_.size() < kCap) ev |= POLLIN;
  if (toFd_.size() > offFd_) ev |= POLLOUT;
  return ev;
}

void ChannelPump::ready(short revents) {
  if (revents & (POLLIN | POLLHUP | POLLERR)) fdReadable_ = true;
}

ChannelPump::Result ChannelPump::move(bool& moved) {
  moved = false;
  static thread_local char buf[kReadChunk];
  if (!(sender_ ? moveToSender(moved) : moveToFd(buf, sizeof buf, moved))) return Result::fdGone;
  // descriptor -> channel; an idle descriptor is not read again until its watch fires
  while (fdReadable_ && !fdEof_ && toCh_.size() < kCap) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      toCh_.append(buf, size_t(n));
      moved = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      fdReadable_ = false;
      break;
    }
    fdEof_ = true;  // the end, or an error (a reset peer)
    if (n < 0 && stopOnReadError_) return Result::fdFailed;
  }
  while (!toCh_.empty() && ssh_channel_is_open(ch_)) {
    uint32_t win = ssh_channel_window_size(ch_);
    if (win == 0) break;
    size_t len = std::min<size_t>({toCh_.size(), win, kChunk});
    int n = ssh_channel_write(ch_, toCh_.data(), uint32_t(len));
    if (n <= 0) break;
    toCh_.erase(0, size_t(n));
    moved = true;
  }
  if (fdEof_ && toCh_.empty() && !sentEof_ && ssh_channel_is_open(ch_)) {
    ssh_channel_send_eof(ch_);
    sentEof_ = true;
  }
  if (chEof_ && !sender_ && toFd_.empty() && !shutWr_) {
    shutdown(fd_, SHUT_WR);
    shutWr_ = true;
  }
  return Result::ok;
}

// Channel -> descriptor on this thread; while nothing waits before them the bytes go straight
// from the read buffer, and only what the descriptor does not take is kept. False once a
// send failed.
bool ChannelPump::moveToFd(char* buf, size_t size, bool& moved) {
  while (!chEof_ && toFd_.size() - offFd_ < kCap) {
    int n = ssh_channel_read_nonblocking(ch_, buf, uint32_t(size), 0);
    if (n > 0) {
      if (activity_) activity_->stamp();
      moved = true;
      size_t sent = 0;
      if (offFd_ == toFd_.size()) {
        toFd_.clear();
        offFd_ = 0;
        if (!sendSome(fd_, buf, size_t(n), sent)) return false;
      }
      toFd_.append(buf + sent, size_t(n) - sent);
      continue;
    }
    if (n == 0 && !ssh_channel_is_eof(ch_) && ssh_channel_is_open(ch_)) break;
    chEof_ = true;
  }
  const size_t keptBefore = offFd_;
  if (!sendSome(fd_, toFd_.data(), toFd_.size(), offFd_)) return false;
  if (offFd_ != keptBefore) moved = true;
  if (offFd_ == toFd_.size()) {
    toFd_.clear();
    offFd_ = 0;
  }
  return true;
}

// Channel -> descriptor through the sender: the bytes are read straight into its buffers, as
// far as its room goes. False once a send to the descriptor failed.
bool ChannelPump::moveToSender(bool& moved) {
  while (!chEof_) {
    size_t room = 0;
    char* p = sender_->space(room);
    if (!p) break;  // full: the sender wakes the loop when it has drained
    // without waiting, as the non-blocking read, which however asks only for what has
    // arrived and so never lets the window grow beyond libssh's default
    int n = ssh_channel_read_timeout(ch_, p, uint32_t(room), 0, 0);
    if (n > 0) {
      if (activity_) activity_->stamp();
      sender_->filled(size_t(n));
      moved = true;
      continue;
    }
    if (n == 0 && !ssh_channel_is_eof(ch_) && ssh_channel_is_open(ch_)) break;
    chEof_ = true;
  }
  if (chEof_ && !shutWr_) {
    sender_->end();
    shutWr_ = true;
  } else {
    sender_->flush();
  }
  return !sender_->failed();
}

void ChannelPump::flushFdToChannel() {
  char buf[kChunk];
  ssize_t n;
  while (toCh_.size() < kCap && (n = read(fd_, buf, sizeof buf)) > 0) toCh_.append(buf, size_t(n));
  while (!toCh_.empty() && ssh_channel_is_open(ch_)) {
    uint32_t win = ssh_channel_window_size(ch_);
    size_t len = std::min<size_t>({toCh_.size(), win, kChunk});
    if (len == 0 || ssh_channel_write(ch_, toCh_.data(), uint32_t(len)) <= 0) break;
    toCh_.erase(0, len);
  }
}

}  // namespace vl

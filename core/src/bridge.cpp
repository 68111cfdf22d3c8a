// The transport through a jump server: a direct-tcpip channel on the jump
// connection, pumped to a socketpair by a task on the jump's I/O thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>

#include "vlcore/connection.h"

namespace vl {
namespace {

constexpr size_t kCap = 256 * 1024;

class Bridge : public Connection::Task {
 public:
  Bridge(Connection* jump, std::string host, int port, std::shared_ptr<Activity> act, int fd)
      : jump_(jump), host_(std::move(host)), port_(port), act_(std::move(act)), fd_(fd) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Bridge() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Waits until the channel opened or failed; empty text on success.
  std::string waitOpen() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return decided_; });
    return err_;
  }

  bool step(ssh_session s) override {
    if (!open_) {
      if (!ch_) ch_ = ssh_channel_new(s);
      if (!ch_) return fail(ssh_get_error(s));
      int rc = ssh_channel_open_forward(ch_, host_.c_str(), port_, "127.0.0.1", 0);
      if (rc == SSH_AGAIN) return true;
      if (rc != SSH_OK) {
        std::string e = ssh_get_error(s);
        ssh_channel_free(ch_);
        ch_ = nullptr;
        return fail(e.empty() ? "channel open failed" : e);
      }
      open_ = true;
      watch_ = jump_->loop().watch(
          fd_,
          [this]() -> short {
            short ev = 0;
            if (!fdEof_ && toCh_.size() < kCap) ev |= POLLIN;
            if (toFd_.size() > offFd_) ev |= POLLOUT;
            return ev;
          },
          [](short) {});
      decide({});
    }
    return pump();
  }

  void lost(const std::string& why) override {
    decide(why);
    if (open_ && ch_ && fd_ >= 0) {
      // the target's last words (its goodbye) still go out before the jump connection ends
      char buf[32768];
      ssize_t n;
      while (toCh_.size() < kCap && (n = read(fd_, buf, sizeof buf)) > 0) toCh_.append(buf, size_t(n));
      while (!toCh_.empty() && ssh_channel_is_open(ch_)) {
        uint32_t win = ssh_channel_window_size(ch_);
        size_t len = toCh_.size() < win ? toCh_.size() : win;
        if (len == 0 || ssh_channel_write(ch_, toCh_.data(), uint32_t(len)) <= 0) break;
        toCh_.erase(0, len);
      }
    }
    finish(false);
  }

 private:
  bool fail(const std::string& e) {
    decide(e);
    finish(false);
    return false;
  }

  void decide(const std::string& e) {
    std::lock_guard<std::mutex> l(mu_);
    if (decided_) return;
    decided_ = true;
    err_ = e;
    cv_.notify_all();
  }

  void finish(bool closeChannel) {
    if (watch_) jump_->loop().unwatch(watch_);
    watch_ = 0;
    if (fd_ >= 0) ::close(fd_);  // the target's session sees the end of its stream
    fd_ = -1;
    if (ch_ && closeChannel) {
      ssh_channel_close(ch_);
      ssh_channel_free(ch_);
    }
    ch_ = nullptr;
  }

  bool pump() {
    bool moved = false;
    char buf[32768];
    // channel -> socketpair
    while (!chEof_ && toFd_.size() - offFd_ < kCap) {
      int n = ssh_channel_read_nonblocking(ch_, buf, sizeof buf, 0);
      if (n > 0) {
        if (act_) act_->stamp();
        toFd_.append(buf, size_t(n));
        moved = true;
        continue;
      }
      if (n == 0 && !ssh_channel_is_eof(ch_) && ssh_channel_is_open(ch_)) break;
      chEof_ = true;
    }
    while (toFd_.size() > offFd_) {
      ssize_t n = send(fd_, toFd_.data() + offFd_, toFd_.size() - offFd_, MSG_NOSIGNAL);
      if (n > 0) {
        offFd_ += size_t(n);
        moved = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      finish(true);
      return false;
    }
    if (offFd_ == toFd_.size()) {
      toFd_.clear();
      offFd_ = 0;
    }
    // socketpair -> channel
    while (!fdEof_ && toCh_.size() < kCap) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        toCh_.append(buf, size_t(n));
        moved = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      fdEof_ = true;
    }
    while (!toCh_.empty() && ssh_channel_is_open(ch_)) {
      uint32_t win = ssh_channel_window_size(ch_);
      if (win == 0) break;
      size_t len = toCh_.size() < win ? toCh_.size() : win;
      int n = ssh_channel_write(ch_, toCh_.data(), uint32_t(len));
      if (n <= 0) break;
      toCh_.erase(0, size_t(n));
      moved = true;
    }
    if (fdEof_ && toCh_.empty() && !sentEof_ && ssh_channel_is_open(ch_)) {
      ssh_channel_send_eof(ch_);
      sentEof_ = true;
    }
    if (chEof_ && toFd_.empty()) shutdown(fd_, SHUT_WR);
    if ((chEof_ && fdEof_ && toFd_.empty() && toCh_.empty()) || ssh_channel_is_closed(ch_) ||
        (chEof_ && toFd_.empty() && !ssh_channel_is_open(ch_))) {
      finish(true);
      return false;
    }
    if (moved) jump_->wake();
    return true;
  }

  Connection* jump_;
  std::string host_;
  int port_;
  std::shared_ptr<Activity> act_;
  int fd_;
  ssh_channel ch_ = nullptr;
  bool open_ = false, chEof_ = false, fdEof_ = false, sentEof_ = false;
  std::string toFd_, toCh_;
  size_t offFd_ = 0;
  uint64_t watch_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool decided_ = false;
  std::string err_;
};

}  // namespace

Error openBridge(const std::shared_ptr<Connection>& jump, const std::string& host, int64_t port,
                 const std::shared_ptr<Activity>& activity, int& fdOut) {
  int p[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0) return {"socketpair failed"};
  auto bridge = std::make_shared<Bridge>(jump.get(), host, int(port), activity, p[0]);
  if (!jump->addTask(bridge)) {
    ::close(p[1]);
    return {jump->endReason()};
  }
  std::string e = bridge->waitOpen();
  if (!e.empty()) {
    ::close(p[1]);
    return {e};
  }
  fdOut = p[1];
  return {};
}

}  // namespace vl

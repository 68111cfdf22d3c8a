// The transport through a jump server: a direct-tcpip channel on the jump
// connection, pumped to a socketpair by a task on the jump's I/O thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>

#include "channel_pump.h"
#include "connection.h"
#include "sys_calls.h"

namespace vl {
namespace {

class Bridge : public Connection::Task {
 public:
  Bridge(Connection* jump, std::string host, int port, std::shared_ptr<Activity> act, int fd)
      : jump_(jump), host_(std::move(host)), port_(port), act_(std::move(act)), fd_(fd) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Bridge() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Waits until the channel opened or failed, at most until `deadline`; empty text on success.
  // Past the deadline the open is given up: the next step drops the channel.
  std::string waitOpen(Deadline deadline) {
    std::unique_lock<std::mutex> l(mu_);
    if (!cv_.wait_until(l, deadline, [&] { return decided_; })) {
      decided_ = cancelled_ = true;
      err_ = "context deadline exceeded";
    }
    return err_;
  }

  bool step(ssh_session s) override {
    bool cancelled;
    {
      std::lock_guard<std::mutex> l(mu_);
      cancelled = cancelled_;
    }
    if (cancelled) {
      // a channel the server has not confirmed yet is only freed: a close needs its number
      if (ch_ && !open_) {
        ssh_channel_free(ch_);
        ch_ = nullptr;
      }
      finish(true);
      return false;
    }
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
      pump_ = std::make_unique<ChannelPump>(ch_, fd_, act_, false);
      watch_ = jump_->loop().watch(
          fd_, [this] { return pump_->events(); }, [this](short r) { pump_->ready(r); });
      decide({});
    }
    return pump();
  }

  void lost(const std::string& why) override {
    decide(why);
    // the target's last words (its goodbye) still go out before the jump connection ends
    if (open_ && ch_ && fd_ >= 0) pump_->flushFdToChannel();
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
    if (pump_->move(moved) != ChannelPump::Result::ok) {
      finish(true);
      return false;
    }
    bool chEof = pump_->chEof(), toFdEmpty = pump_->toFdEmpty();
    if ((chEof && pump_->fdEof() && toFdEmpty && pump_->toChEmpty()) || ssh_channel_is_closed(ch_) ||
        (chEof && toFdEmpty && !ssh_channel_is_open(ch_))) {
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
  bool open_ = false;
  std::unique_ptr<ChannelPump> pump_;
  uint64_t watch_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool decided_ = false, cancelled_ = false;
  std::string err_;
};

}  // namespace

Error openBridge(const std::shared_ptr<Connection>& jump, const std::string& host, int64_t port,
                 const std::shared_ptr<Activity>& activity, Deadline deadline, int& fdOut) {
  int p[2];
  if (sysSocketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0) return {"socketpair: " + sysErrorText(errno)};
  auto bridge = std::make_shared<Bridge>(jump.get(), host, int(port), activity, p[0]);
  if (!jump->addTask(bridge)) {
    ::close(p[1]);
    return {jump->endReason()};
  }
  std::string e = bridge->waitOpen(std::min(deadline, Deadline(std::chrono::steady_clock::now() + jump->openLimit())));
  if (!e.empty()) {
    jump->wake();  // a given-up open ends on the jump's next turn
    ::close(p[1]);
    return {e};
  }
  fdOut = p[1];
  return {};
}

}  // namespace vl

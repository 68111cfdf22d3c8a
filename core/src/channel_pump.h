#pragma once
// Moves bytes both ways between an open channel and a non-blocking descriptor on the
// I/O thread, with a bounded buffer per direction. Each direction's end is passed on
// (end of input, or a write shutdown), so half-closed peers keep working. The owner
// decides when the pair is finished.
#include <libssh/libssh.h>

#include <functional>
#include <memory>
#include <string>

#include "connection.h"
#include "fd_sender.h"

namespace vl {

class ChannelPump {
 public:
  enum class Result {
    ok,
    fdGone,    // a write to the descriptor failed: the peer went away
    fdFailed,  // a read from it failed (only with stopOnReadError)
  };

  ChannelPump(ssh_channel ch, int fd, std::shared_ptr<Activity> activity, bool stopOnReadError)
      : ch_(ch), fd_(fd), activity_(std::move(activity)), stopOnReadError_(stopOnReadError) {}
  // Stops the descriptor's sender thread, if any; the descriptor stays open.
  ~ChannelPump();
  ChannelPump(const ChannelPump&) = delete;
  ChannelPump& operator=(const ChannelPump&) = delete;

  // From now on the bytes from the channel go to the descriptor on a thread of their own
  // (FdSender); `wake` asks the I/O thread to move again. False when no thread could be
  // started: the pump then goes on sending itself. Call before the first move.
  bool sendOnOwnThread(std::function<void()> wake);

  // Poll events for the descriptor's watch.
  short events() const;
  // The watch saw the descriptor ready (its revents).
  void ready(short revents);
  // Moves what both sides take now; `moved` tells whether any byte went anywhere.
  Result move(bool& moved);

  bool chEof() const { return chEof_; }
  bool fdEof() const { return fdEof_; }
  // Nothing from the channel waits to go to the descriptor (once the channel ended: its end
  // was passed on too).
  bool toFdEmpty() const { return sender_ ? sender_->idle() : toFd_.empty(); }
  bool toChEmpty() const { return toCh_.empty(); }
  // Reads what the descriptor still holds into the channel (as far as the window allows).
  void flushFdToChannel();

 private:
  bool moveToFd(char* buf, size_t size, bool& moved);
  bool moveToSender(bool& moved);

  ssh_channel ch_;
  int fd_;
  std::shared_ptr<Activity> activity_;  // stamped for bytes from the channel, when set
  bool stopOnReadError_;
  bool fdReadable_ = true;  // until a read says it would block
  bool chEof_ = false, fdEof_ = false, sentEof_ = false, shutWr_ = false;
  std::string toFd_, toCh_;
  size_t offFd_ = 0;
  std::unique_ptr<FdSender> sender_;  // when set, carries the channel -> descriptor direction
};

}  // namespace vl

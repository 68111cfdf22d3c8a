#pragma once
// Sends what the I/O thread hands over to a non-blocking descriptor, on a thread of its own:
// during a bulk transfer the sends to a local client then run beside the session's reading
// and decrypting instead of after it. The hand-over is bounded: while it is full the I/O
// thread takes nothing more from its source (a channel's window then backs the server off)
// and is woken once it has drained.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vl {

// Sends bytes[sent, len) to a non-blocking descriptor until all are out or it would block,
// moving `sent` on. False: the descriptor is gone.
bool sendSome(int fd, const char* bytes, size_t len, size_t& sent);

class FdSender {
 public:
  // A read asks libssh for a whole chunk's room, and libssh widens the channel's window to
  // what is asked: 2 MiB (OpenSSH's own window) keeps a fast server from waiting for our
  // window adjusts. Handed over: at most two chunks.
  static constexpr size_t kChunkBytes = 2 * 1024 * 1024;
  static constexpr size_t kCapBytes = 2 * kChunkBytes;

  // `wake` runs on the sender's thread whenever the I/O side has something to look at again:
  // room after it found none, a failed send, the end passed on.
  FdSender(int fd, std::function<void()> wake);
  // Stops and joins the thread; bytes not sent yet are dropped. The descriptor stays open.
  ~FdSender();
  FdSender(const FdSender&) = delete;
  FdSender& operator=(const FdSender&) = delete;
  // Starts the thread; false when none could be started (the owner then sends itself).
  bool start();

  // ---- the I/O thread's side
  // Where the next bytes go, and how many fit; null while the hand-over is full (a wake
  // follows once it has drained).
  char* space(size_t& room);
  // `n` bytes were written at space().
  void filled(size_t n);
  // Hands what was filled over to the thread.
  void flush();
  // No more bytes: after the last one the descriptor's writing is shut down.
  void end();
  // A send failed: the peer went away.
  bool failed() const;
  // Nothing waits to be sent; after end(), also the shutdown is done.
  bool idle() const;

 private:
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    size_t len = 0;
  };
  void run();
  bool sendChunk(const Chunk& c);
  void queueFilling();  // with mu_ held

  int fd_;
  std::function<void()> wake_;
  int stopFd_ = -1;  // eventfd that ends the thread's wait for the descriptor
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> queue_;
  std::vector<std::unique_ptr<char[]>> spare_;
  Chunk filling_;         // being filled by the I/O thread, not handed over yet
  size_t queued_ = 0;     // bytes handed over and not sent yet (the one in flight too)
  bool starved_ = false;  // the I/O side found no room and waits for a wake
  bool ending_ = false, ended_ = false, failed_ = false, stop_ = false;
  std::thread th_;
};

}  // namespace vl

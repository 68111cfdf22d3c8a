// Records the data and closed callbacks of shells, per handle and in order, so tests can
// check that every byte arrived and exactly one end came after the last chunk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vltest {

class ShellRecorder {
 public:
  struct Event {
    bool closed = false;
    std::string data;  // a data chunk
    int code = 0;      // closed only
    std::string message;
  };
  struct Log {
    std::vector<Event> events;
    std::string bytes;   // all data so far
    size_t maxChunk = 0;
    int closes = 0;
    bool dataAfterClose = false;
  };

  // C callbacks; ctx is the recorder.
  static void onData(int64_t shell, const uint8_t* bytes, int32_t len, void* ctx);
  static void onClosed(int64_t shell, int32_t code, const char* message, void* ctx);

  // Waits (generous limit) until the shell's end was reported; false on time-out.
  bool waitClosed(int64_t shell, int timeoutMs = 30000);
  // Waits until the shell's output contains `needle`.
  bool waitFor(int64_t shell, const std::string& needle, int timeoutMs = 30000);
  Log log(int64_t shell);
  // Makes every data callback sleep this long first (a slow app).
  void setDelayMs(int ms) { delayMs_ = ms; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int64_t, Log> logs_;
  int delayMs_ = 0;
};

// Accepts on 127.0.0.1 (or ::1) and echoes every byte back until the peer closes (one thread each).
class EchoServer {
 public:
  explicit EchoServer(bool ipv6 = false);
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;
  int port() const { return port_; }

 private:
  int listen_ = -1, port_ = 0, wake_[2] = {-1, -1};
  std::vector<int> conns_;
  std::mutex mu_;
  void* thread_ = nullptr;
};

// Connects to 127.0.0.1:port; -1 on failure.
int connectLocal(int port);
// Writes all of `data`; false on error.
bool sendAll(int fd, const std::string& data);
// Reads until `n` bytes or the end (generous limit).
std::string recvN(int fd, size_t n, int timeoutMs = 30000);

}  // namespace vltest

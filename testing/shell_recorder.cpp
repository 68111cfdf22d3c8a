#include "shell_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tcp_tools.h"

namespace vltest {

void ShellRecorder::onData(int64_t shell, const uint8_t* bytes, int32_t len, void* ctx) {
  auto* r = static_cast<ShellRecorder*>(ctx);
  if (r->delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r->delayMs_));
  std::lock_guard<std::mutex> l(r->mu_);
  Log& g = r->logs_[shell];
  if (g.closes) g.dataAfterClose = true;
  Event e;
  e.data.assign(reinterpret_cast<const char*>(bytes), size_t(len));
  g.bytes += e.data;
  if (size_t(len) > g.maxChunk) g.maxChunk = size_t(len);
  g.events.push_back(std::move(e));
  r->cv_.notify_all();
}

void ShellRecorder::onClosed(int64_t shell, int32_t code, const char* message, void* ctx) {
  auto* r = static_cast<ShellRecorder*>(ctx);
  std::lock_guard<std::mutex> l(r->mu_);
  Log& g = r->logs_[shell];
  g.closes++;
  Event e;
  e.closed = true;
  e.code = code;
  e.message = message ? message : "";
  g.events.push_back(std::move(e));
  r->cv_.notify_all();
}

bool ShellRecorder::waitClosed(int64_t shell, int timeoutMs) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return logs_[shell].closes > 0; });
}

bool ShellRecorder::waitFor(int64_t shell, const std::string& needle, int timeoutMs) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs),
                      [&] { return logs_[shell].bytes.find(needle) != std::string::npos || logs_[shell].closes > 0; }) &&
         logs_[shell].bytes.find(needle) != std::string::npos;
}

ShellRecorder::Log ShellRecorder::log(int64_t shell) {
  std::lock_guard<std::mutex> l(mu_);
  return logs_[shell];
}

// ---- echo server ----

EchoServer::EchoServer(bool ipv6) {
  listen_ = listenLoopback(ipv6, &port_);
  if (pipe(wake_) != 0) throw std::runtime_error("echo server: pipe");
  auto* th = new std::thread([this] {
    std::vector<std::thread> workers;
    for (;;) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0 && errno == EINTR) continue;
      if (p[1].revents) break;
      int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      {
        std::lock_guard<std::mutex> l(mu_);
        conns_.push_back(c);
      }
      workers.emplace_back([c, w = wake_[0]] {
        char buf[65536];
        for (;;) {
          pollfd q[2] = {{c, POLLIN, 0}, {w, POLLIN, 0}};
          if (poll(q, 2, -1) < 0 && errno == EINTR) continue;
          if (q[1].revents) return;
          ssize_t n = read(c, buf, sizeof buf);
          if (n <= 0) {
            shutdown(c, SHUT_WR);
            return;
          }
          for (ssize_t off = 0; off < n;) {
            ssize_t m = write(c, buf + off, size_t(n - off));
            if (m <= 0) return;
            off += m;
          }
        }
      });
    }
    for (auto& w : workers) w.join();
  });
  thread_ = th;
}

EchoServer::~EchoServer() {
  (void)!write(wake_[1], "x", 1);
  auto* th = static_cast<std::thread*>(thread_);
  th->join();
  delete th;
  for (int c : conns_) ::close(c);
  ::close(listen_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

int connectLocal(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& data) {
  for (size_t off = 0; off < data.size();) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

std::string recvN(int fd, size_t n, int timeoutMs) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[65536];
  while (out.size() < n) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t m = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (m < 0 && errno == EINTR) continue;
    if (m <= 0) break;
    out.append(buf, size_t(m));
  }
  return out;
}

}  // namespace vltest

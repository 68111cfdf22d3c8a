// Small TCP helpers for connection tests: a proxy that can be paused and a listener that
// accepts but never speaks (also used to see whether anything connected at all).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vltest {

// A listening socket on 127.0.0.1 (or ::1) on a free port, stored in *port. Throws on failure.
int listenLoopback(bool ipv6, int* port);
// Whether a socket can listen on ::1 here.
bool ipv6LoopbackAvailable();

// Forwards every connection on 127.0.0.1:port() to 127.0.0.1:target. While paused it moves no
// bytes in either direction (the sockets stay open), as a server that stopped answering.
class TcpProxy {
 public:
  explicit TcpProxy(int targetPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;
  int port() const { return port_; }
  void pause();
  void resume();
  // Closes every forwarded connection (both sides).
  void dropAll();
  int accepted() const { return accepted_.load(); }

 private:
  struct Pair {
    int a, b;  // client side, server side
  };
  void loop();
  void wake();
  int target_, port_ = 0, listen_ = -1, wake_[2] = {-1, -1};
  std::atomic<bool> paused_{false}, stop_{false}, drop_{false};
  std::atomic<int> accepted_{0};
  std::vector<Pair> pairs_;
  std::thread th_;
};

// Listens on 127.0.0.1 (or ::1); accepts connections and keeps them open without a byte.
class BlackHole {
 public:
  explicit BlackHole(bool ipv6 = false);
  ~BlackHole();
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;
  int port() const { return port_; }
  // Connections accepted so far (also takes those still waiting in the backlog).
  int accepted();

 private:
  void acceptPending();
  int listen_ = -1, port_ = 0;
  std::mutex mu_;
  std::vector<int> conns_;
};

}  // namespace vltest

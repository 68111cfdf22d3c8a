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
// The same on 127.0.0.1:port, a fixed port (tests in a network namespace of their own).
int listenLoopbackOn(int port);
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
  struct On {
    int port;
  };
  // On 127.0.0.1 at a fixed port.
  explicit BlackHole(On fixed);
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

// Holds 127.0.0.1:port without listening: a connection there is refused, and nothing else
// can listen on it meanwhile (the socket does not share its address).
class HeldPort {
 public:
  explicit HeldPort(int port);
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

 private:
  int fd_ = -1;
};

// Listens on 127.0.0.1 (at a fixed port, or a free one when 0) and says `text` to each
// connection, then keeps it open without another byte until it goes.
class Greeter {
 public:
  Greeter(std::string text, int port = 0);
  ~Greeter();
  Greeter(const Greeter&) = delete;
  Greeter& operator=(const Greeter&) = delete;
  int port() const { return port_; }

 private:
  void loop();
  std::string text_;
  int listen_ = -1, port_ = 0, wake_[2] = {-1, -1};
  std::vector<int> conns_;
  std::thread th_;
};

}  // namespace vltest

// A small HTTPS server on 127.0.0.1 for tests, with its own CA made by the
// openssl command. It answers from a table of paths, can be slowed down and
// records how many requests it served at once.
#pragma once

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TlsTestServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };

  // Makes a CA and a server certificate for localhost and 127.0.0.1 in `dir`.
  explicit TlsTestServer(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir);
    ::signal(SIGPIPE, SIG_IGN);  // clients that give up must not end the test
    std::string d = dir.string();
    std::string cmd =
        "cd " + d +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj /CN=vl-test-ca >/dev/null 2>&1"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key -out srv.csr "
        "-subj /CN=localhost >/dev/null 2>&1"
        " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf"
        " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, (d + "/srv.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, (d + "/srv.key").c_str(), SSL_FILETYPE_PEM);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~TlsTestServer() {
    stop_ = true;
    if (fd_ >= 0) {
      shutdown(fd_, SHUT_RDWR);
      close(fd_);
    }
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard<std::mutex> g(m_);
    for (auto& t : workers_) t.join();
    if (ctx_) SSL_CTX_free(ctx_);
  }

  bool ok() const { return port_ > 0; }
  std::string caFile() const { return (dir_ / "ca.pem").string(); }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  void answer(const std::string& path, Answer a) {
    std::lock_guard<std::mutex> g(m_);
    answers_[path] = std::move(a);
  }
  void delay(std::chrono::milliseconds d) { delay_ = d; }
  int peak() const { return peak_; }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> g(m_);
    return seen_;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard<std::mutex> g(m_);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int c) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, n);
      }
      std::string path = req.substr(4, req.find(' ', 4) - 4);
      Answer a{404, "{}"};
      {
        std::lock_guard<std::mutex> g(m_);
        seen_.push_back(path);
        if (answers_.count(path)) a = answers_[path];
      }
      // counted only while the client surely waits for us, so a client that
      // already has its answer and a closing handshake never overlap
      int now = ++active_;
      for (int p = peak_; now > p && !peak_.compare_exchange_weak(p, now);) {
      }
      std::this_thread::sleep_for(delay_.load());
      std::string resp = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " +
                         std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
      --active_;
      SSL_write(ssl, resp.data(), static_cast<int>(resp.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(c);
  }

  std::filesystem::path dir_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex m_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> seen_;
  std::atomic<bool> stop_{false};
  std::atomic<int> active_{0};
  std::atomic<int> peak_{0};
  std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
};

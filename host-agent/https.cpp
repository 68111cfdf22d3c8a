#include "https.h"
#include "file_read.h"
#include "system.h"
#include "text.h"
#include "version.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace vlhost {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Url {
  std::string host;
  int port = 443;
  std::string path = "/";
};

std::optional<Url> parseUrl(const std::string& url) {
  const std::string scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string hostport = rest.substr(0, slash);
  Url u;
  if (slash != std::string::npos) u.path = rest.substr(slash);
  if (!hostport.empty() && hostport[0] == '[') {
    size_t close = hostport.find(']');
    if (close == std::string::npos) return std::nullopt;
    u.host = hostport.substr(1, close - 1);
    if (close + 1 < hostport.size()) {
      if (hostport[close + 1] != ':') return std::nullopt;
      u.port = std::atoi(hostport.c_str() + close + 2);
    }
  } else {
    size_t colon = hostport.rfind(':');
    u.host = hostport.substr(0, colon);
    if (colon != std::string::npos) u.port = std::atoi(hostport.c_str() + colon + 1);
  }
  if (u.host.empty() || u.port <= 0 || u.port > 65535) return std::nullopt;
  return u;
}

int remainingMs(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// ---- name resolution --------------------------------------------------------

std::vector<std::string> fromHostsFile(const std::string& host) {
  std::vector<std::string> out;
  for (const auto& line : readLines(sysPath("/etc/hosts"))) {
    std::string l = line.substr(0, line.find('#'));
    std::istringstream in(l);
    std::string addr, name;
    if (!(in >> addr)) continue;
    while (in >> name)
      if (lowerAscii(name) == lowerAscii(host)) out.push_back(addr);
  }
  return out;
}

void putName(std::string& q, const std::string& name) {
  std::istringstream in(name);
  for (std::string label; std::getline(in, label, '.');) {
    if (label.empty() || label.size() > 63) continue;
    q += static_cast<char>(label.size());
    q += label;
  }
  q += '\0';
}

// Skips a (possibly compressed) name; false when it runs off the message.
bool skipName(const unsigned char* m, size_t n, size_t& pos) {
  while (pos < n) {
    unsigned char len = m[pos];
    if (len == 0) {
      ++pos;
      return true;
    }
    if ((len & 0xC0) == 0xC0) {
      pos += 2;
      return pos <= n;
    }
    pos += 1 + len;
  }
  return false;
}

std::vector<std::string> dnsQuery(const std::string& server, const std::string& host, uint16_t type,
                                  SteadyClock::time_point deadline) {
  std::vector<std::string> out;
  sockaddr_storage ss{};
  socklen_t sl;
  int family;
  if (inet_pton(AF_INET, server.c_str(), &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(53);
    sl = sizeof(sockaddr_in);
    family = AF_INET;
  } else if (inet_pton(AF_INET6, server.c_str(), &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr) == 1) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(53);
    sl = sizeof(sockaddr_in6);
    family = AF_INET6;
  } else {
    return out;
  }
  int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  std::random_device rd;
  uint16_t id = static_cast<uint16_t>(rd());
  std::string q;
  q += static_cast<char>(id >> 8);
  q += static_cast<char>(id & 0xFF);
  q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);  // recursion desired, one question
  putName(q, host);
  q += static_cast<char>(type >> 8);
  q += static_cast<char>(type & 0xFF);
  q += std::string("\x00\x01", 2);
  if (sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&ss), sl) < 0) {
    close(fd);
    return out;
  }
  unsigned char m[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ms = std::min(remainingMs(deadline), 3000);
    if (ms <= 0 || poll(&p, 1, ms) <= 0) break;
    ssize_t n = recv(fd, m, sizeof m, 0);
    if (n < 12) break;
    if (((m[0] << 8) | m[1]) != id) continue;  // not our answer
    size_t an = (m[6] << 8) | m[7];
    size_t pos = 12;
    size_t qd = (m[4] << 8) | m[5];
    for (size_t i = 0; i < qd; ++i) {
      if (!skipName(m, n, pos)) break;
      pos += 4;
    }
    for (size_t i = 0; i < an && pos < static_cast<size_t>(n); ++i) {
      if (!skipName(m, n, pos) || pos + 10 > static_cast<size_t>(n)) break;
      uint16_t t = (m[pos] << 8) | m[pos + 1];
      uint16_t len = (m[pos + 8] << 8) | m[pos + 9];
      pos += 10;
      if (pos + len > static_cast<size_t>(n)) break;
      char buf[INET6_ADDRSTRLEN];
      if (t == 1 && len == 4 && inet_ntop(AF_INET, m + pos, buf, sizeof buf)) out.push_back(buf);
      if (t == 28 && len == 16 && inet_ntop(AF_INET6, m + pos, buf, sizeof buf)) out.push_back(buf);
      pos += len;
    }
    break;
  }
  close(fd);
  return out;
}

// ---- TLS -------------------------------------------------------------------------

SSL_CTX* clientContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file && *file) {
    SSL_CTX_load_verify_locations(ctx, file, nullptr);
  } else {
    SSL_CTX_set_default_verify_paths(ctx);
    // a static OpenSSL only knows its build machine's folder: try the usual bundles too
    for (const char* p : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                          "/etc/ssl/ca-bundle.pem", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
                          "/etc/pki/tls/cacert.pem", "/etc/ssl/cert.pem"})
      if (access(p, R_OK) == 0) SSL_CTX_load_verify_locations(ctx, p, nullptr);
  }
  return ctx;
}

std::string sslError(const char* what) {
  unsigned long e = ERR_get_error();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + (e ? buf : "connection closed");
}

int connectTo(const std::string& addr, int port, SteadyClock::time_point deadline, std::string& err) {
  sockaddr_storage ss{};
  socklen_t sl;
  int family;
  if (inet_pton(AF_INET, addr.c_str(), &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    sl = sizeof(sockaddr_in);
    family = AF_INET;
  } else if (inet_pton(AF_INET6, addr.c_str(), &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr) == 1) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    sl = sizeof(sockaddr_in6);
    family = AF_INET6;
  } else {
    err = "bad address " + addr;
    return -1;
  }
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    err = std::strerror(errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&ss), sl) != 0) {
    if (errno != EINPROGRESS) {
      err = std::string("dial tcp ") + addr + ": " + std::strerror(errno);
      close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int rc = poll(&p, 1, remainingMs(deadline));
    int soerr = 0;
    socklen_t len = sizeof soerr;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (rc <= 0 || soerr != 0) {
      err = std::string("dial tcp ") + addr + ": " + (rc <= 0 ? "i/o timeout" : std::strerror(soerr));
      close(fd);
      return -1;
    }
  }
  return fd;
}

// Waits until the TLS operation can go on; false at the deadline.
bool waitTls(SSL* ssl, int fd, int rc, SteadyClock::time_point deadline) {
  int e = SSL_get_error(ssl, rc);
  short ev = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
  if (!ev) return false;
  pollfd p{fd, ev, 0};
  return poll(&p, 1, remainingMs(deadline)) > 0;
}

// A peer that goes away makes writes fail with EPIPE instead of ending the
// process: SIGPIPE is held back on this thread for the call, and a pending one
// is taken away before it is let through again.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigpipe() {
    if (!wasPending_) {
      struct timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
  bool wasPending_ = false;
};

}  // namespace

std::string urlHost(const std::string& url) {
  auto u = parseUrl(url);
  return u ? u->host : "";
}

std::vector<std::string> resolveHost(const std::string& host, std::chrono::milliseconds limit) {
  in6_addr tmp;
  if (inet_pton(AF_INET, host.c_str(), &tmp) == 1 || inet_pton(AF_INET6, host.c_str(), &tmp) == 1) return {host};
  auto fromFile = fromHostsFile(host);
  if (!fromFile.empty()) return fromFile;
  auto deadline = SteadyClock::now() + limit;
  std::vector<std::string> servers;
  for (const auto& line : readLines(sysPath("/etc/resolv.conf"))) {
    std::istringstream in(line);
    std::string key, value;
    if (in >> key >> value && key == "nameserver") servers.push_back(value);
  }
  if (servers.empty()) servers.push_back("127.0.0.1");
  for (const auto& s : servers) {
    auto a = dnsQuery(s, host, 1, deadline);
    auto aaaa = dnsQuery(s, host, 28, deadline);
    a.insert(a.end(), aaaa.begin(), aaaa.end());
    if (!a.empty()) return a;
    if (remainingMs(deadline) == 0) break;
  }
  return {};
}

std::optional<std::string> httpsGet(const std::string& url, std::chrono::milliseconds limit, size_t maxBody,
                                    HttpResponse& response) {
  auto u = parseUrl(url);
  if (!u) return "unsupported address " + url;
  NoSigpipe noSigpipe;
  auto deadline = SteadyClock::now() + limit;
  auto addrs = resolveHost(u->host, limit);
  if (addrs.empty()) return "lookup " + u->host + ": no such host";
  std::string err;
  int fd = -1;
  for (const auto& a : addrs) {
    fd = connectTo(a, u->port, deadline, err);
    if (fd >= 0) break;
  }
  if (fd < 0) return err;

  SSL_CTX* ctx = clientContext();
  SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
  auto cleanup = [&] {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    close(fd);
  };
  if (!ssl) {
    cleanup();
    return "tls: cannot start";
  }
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, u->host.c_str());
  in6_addr tmp;
  bool literal = inet_pton(AF_INET, u->host.c_str(), &tmp) == 1 || inet_pton(AF_INET6, u->host.c_str(), &tmp) == 1;
  if (literal)
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), u->host.c_str());
  else
    SSL_set1_host(ssl, u->host.c_str());
  for (;;) {
    int rc = SSL_connect(ssl);
    if (rc == 1) break;
    if (!waitTls(ssl, fd, rc, deadline)) {
      long v = SSL_get_verify_result(ssl);
      std::string e = v != X509_V_OK ? std::string("tls: certificate not trusted: ") + X509_verify_cert_error_string(v)
                                     : sslError("tls handshake");
      cleanup();
      return e;
    }
  }
  std::string hostHeader = u->host.find(':') != std::string::npos ? "[" + u->host + "]" : u->host;
  if (u->port != 443) hostHeader += ":" + std::to_string(u->port);
  std::string req = "GET " + u->path + " HTTP/1.1\r\nHost: " + hostHeader +
                    "\r\nUser-Agent: vlhost/" + kVersion + "\r\nAccept: application/json, */*\r\nConnection: close\r\n\r\n";
  size_t off = 0;
  while (off < req.size()) {
    int rc = SSL_write(ssl, req.data() + off, static_cast<int>(req.size() - off));
    if (rc > 0) {
      off += static_cast<size_t>(rc);
      continue;
    }
    if (!waitTls(ssl, fd, rc, deadline)) {
      cleanup();
      return sslError("write");
    }
  }
  // Read the head, then the body up to maxBody (+1 to tell a longer one).
  std::string data;
  char buf[16384];
  size_t headEnd = std::string::npos;
  bool chunked = false;
  long long contentLength = -1;
  auto bodyBytes = [&] { return headEnd == std::string::npos ? 0 : data.size() - headEnd; };
  for (;;) {
    if (headEnd != std::string::npos && !chunked && contentLength >= 0 &&
        bodyBytes() >= static_cast<size_t>(contentLength))
      break;
    if (headEnd != std::string::npos && !chunked && bodyBytes() > maxBody) break;
    if (headEnd != std::string::npos && chunked && bodyBytes() > maxBody + 65536) break;
    int rc = SSL_read(ssl, buf, sizeof buf);
    if (rc > 0) {
      data.append(buf, static_cast<size_t>(rc));
      if (headEnd == std::string::npos) {
        size_t e = data.find("\r\n\r\n");
        if (e != std::string::npos) {
          headEnd = e + 4;
          std::string head = lowerAscii(data.substr(0, e));
          if (head.find("transfer-encoding: chunked") != std::string::npos) chunked = true;
          size_t cl = head.find("content-length:");
          if (cl != std::string::npos) contentLength = std::atoll(head.c_str() + cl + 15);
        } else if (data.size() > 65536) {
          cleanup();
          return std::string("malformed HTTP response");
        }
      }
      continue;
    }
    int e = SSL_get_error(ssl, rc);
    if (e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL) break;
    if (!waitTls(ssl, fd, rc, deadline)) {
      if (remainingMs(deadline) == 0) {
        cleanup();
        return std::string("context deadline exceeded (Client.Timeout exceeded while awaiting body)");
      }
      break;
    }
  }
  cleanup();
  if (headEnd == std::string::npos || data.compare(0, 5, "HTTP/") != 0) return std::string("malformed HTTP response");
  size_t sp = data.find(' ');
  response.status = std::atoi(data.c_str() + sp + 1);
  std::string body = data.substr(headEnd);
  if (chunked) {
    std::string plain;
    size_t pos = 0;
    while (pos < body.size()) {
      size_t eol = body.find("\r\n", pos);
      if (eol == std::string::npos) break;
      size_t len = std::strtoul(body.c_str() + pos, nullptr, 16);
      pos = eol + 2;
      if (len == 0) break;
      plain.append(body, pos, std::min(len, body.size() - pos));
      pos += len + 2;
    }
    body = std::move(plain);
  }
  if (body.size() > maxBody) {
    body.resize(maxBody);
    response.truncated = true;
  }
  response.body = std::move(body);
  return std::nullopt;
}

}  // namespace vlhost

// A small HTTPS client for the registry look-ups and the key download: the
// certificate is verified against the system's CA store, and host names are
// resolved from /etc/hosts and the resolv.conf name servers directly, so the
// static binary depends on no NSS module.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vlhost {

struct HttpResponse {
  int status = 0;
  std::string body;       // at most maxBody bytes
  bool truncated = false; // the body was longer than maxBody
};

// GET url (https://host[:port]/path) within `limit`; nullopt on success, else the error.
std::optional<std::string> httpsGet(const std::string& url, std::chrono::milliseconds limit, size_t maxBody,
                                    HttpResponse& response);

// The host part of an address ("https://host:port/path" gives "host").
std::string urlHost(const std::string& url);

// IPv4/IPv6 addresses of a name: literal, /etc/hosts, then DNS (A and AAAA).
std::vector<std::string> resolveHost(const std::string& host, std::chrono::milliseconds limit);

}  // namespace vlhost

// One device's request to be let into one server, kept until another device approves it.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

#include "store/Json.h"

namespace vl::app {

struct AccessRequest {
  static constexpr const char* kKind = "access-request";
  // How long a request counts after it was made.
  static constexpr int64_t kValidSeconds = 604800;

  QString id;  // makeRequestID(...)
  QString hostname;
  QString user;
  int64_t port = 22;
  QString deviceName;  // from the key line
  QString keyLine;
  QDateTime requested;
  bool approved = false;

  bool operator==(const AccessRequest&) const = default;

  Json toJson() const;
  static AccessRequest fromJson(const Json& v);
};

// "ecdsa-sha2-nistp256 <Base64> velmora:<name>", matched as a whole line.
bool isWellFormedKeyLine(const QString& line);

// The last space-separated piece of a key line without any "velmora:".
QString deviceNameOfKeyLine(const QString& line);

// "req-" and the first 12 bytes of SHA-256("user@hostname:port|deviceName") in lower-case hex.
QString makeRequestID(const QString& hostname, const QString& user, int64_t port, const QString& deviceName);

}  // namespace vl::app

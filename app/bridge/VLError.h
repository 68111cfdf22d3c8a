// The bridge's error for everything connection-related.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

#include "bridge/Records.h"

namespace vl::app {

class VLError : public std::exception {
 public:
  enum class Kind { hostKeyMismatch, failed };

  // The server showed a key other than the pinned one; `presented` is that key when known.
  static VLError hostKeyMismatch(std::optional<HostKeyInfo> presented);
  // Any other failure: a core code with its text, or one of the bridge's own codes.
  static VLError failed(QString code, QString message);

  Kind kind() const { return kind_; }
  bool isHostKeyMismatch() const { return kind_ == Kind::hostKeyMismatch; }
  const std::optional<HostKeyInfo>& presented() const { return presented_; }
  // Empty for a host-key mismatch.
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }

  // The text pages and sheets show.
  QString description() const;
  const char* what() const noexcept override { return what_.constData(); }

 private:
  VLError(Kind kind, std::optional<HostKeyInfo> presented, QString code, QString message);

  Kind kind_;
  std::optional<HostKeyInfo> presented_;
  QString code_;
  QString message_;
  QByteArray what_;
};

// A core reply that could not be read: not JSON, no boolean "ok", or a member of the
// wrong type. Carries the JSON reader's message; deliberately not a VLError.
class ReplyDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bridge's own codes and texts.
namespace codes {
inline constexpr const char* kNull = "null";
inline constexpr const char* kBadReply = "bad_reply";
inline constexpr const char* kNoKey = "nokey";
inline constexpr const char* kError = "error";
inline constexpr const char* kNoConnection = "no_conn";
// The codes the core itself answers with.
inline constexpr const char* kCoreCodes[] = {"connect_failed", "hostkey_unknown", "bad_config", "tailnet_failed",
                                             "no_conn",        "exec_failed",     "shell_failed", "forward_failed",
                                             "bad_key",        "error"};
}  // namespace codes

namespace texts {
inline constexpr const char* kNoReply = "No reply from the network core.";
inline constexpr const char* kBadReply = "Unexpected reply from the network core.";
inline constexpr const char* kNoKey = "Host presented no key.";
inline constexpr const char* kUnknownError = "Unknown error.";
// The core's own texts for a connection that has ended.
inline constexpr const char* kConnectionEnded[] = {"connection lost", "connection closed",
                                                   "keepalive: the server stopped answering"};
inline constexpr const char* kHostKeyChanged = "This host's identity has changed. Connection stopped.";
}  // namespace texts

// Whether the failure's text is the network core's own (a code the core answers with)
// rather than a sentence the app wrote; such a text is for logs, not for the user.
bool fromCore(const VLError& e);

// Whether the failure says the connection itself has ended ("no_conn", or one of the
// core's end-of-connection texts), rather than one request or channel being refused.
bool endsConnection(const VLError& e);

// The failure of a successful reply that lacks a member the operation needs.
VLError badReply();

}  // namespace vl::app

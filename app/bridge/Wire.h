// Requests to and replies from the core: the request encoder and the reply decoder.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/Records.h"
#include "bridge/VLError.h"

namespace vl::app {

// A NUL-terminated request text that is wiped when it goes away: connection and
// tailnet settings carry passwords, key texts and passphrases.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText();

  const char* c_str() const { return text_.c_str(); }
  std::string_view view() const { return text_; }
  // Wipes the text now and leaves it empty.
  void wipe();

 private:
  std::string text_;
};

// Encodes one request record as compact JSON. Absent optional members are left out.
// Never fails: a value that cannot be encoded (text that is not valid UTF-16) gives "{}".
SecretText jsonRequest(const ConnectConfig& config);
SecretText jsonRequest(const ShellOpts& opts);
SecretText jsonRequest(const Tailnet::Config& config);

// Every reply of the core, as the bridge reads it. Only `ok` is required.
struct Envelope {
  bool ok = false;
  std::optional<QString> code;
  std::optional<QString> error;
  std::optional<int64_t> conn;
  std::optional<int64_t> shell;
  std::optional<HostKeyInfo> hostKey;
  std::optional<QString> stdoutText;
  std::optional<QString> stderrText;
  std::optional<int64_t> exitCode;
  std::optional<QString> line;
  std::optional<TailnetStatus> status;
  std::optional<int64_t> forward;
  std::optional<bool> offered;
  std::optional<int64_t> localPort;
};

// Takes over a reply text returned by an entry point (NULL allowed) and frees it with
// vl_free exactly once, before returning or throwing. Returns the envelope of a successful
// reply; throws VLError for a failure or a NULL reply, ReplyDecodeError when it cannot be read.
Envelope decodeEnvelope(char* reply);

// Reads a reply text without touching its ownership; used by decodeEnvelope.
Envelope parseEnvelope(std::string_view text);

}  // namespace vl::app

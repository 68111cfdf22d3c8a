#pragma once
// The network work behind the C entry points. The C layer (cabi/) reads the
// JSON, keeps the handle tables and writes the replies; everything that talks
// to a server or to the tailnet node goes through these functions.
//
// Connection, Shell and Forward are defined by the engine; the C layer only
// holds shared pointers to them. No function here throws, except std::bad_alloc
// when memory runs out (the C layer turns that into a failure reply): a
// descriptor or a thread that cannot be made is an error answer, and no call
// waits without a limit on a server that stopped answering.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vlcore/p256.h"
#include "vlcore/records.h"

namespace vl {

class Connection;
class Shell;
class Forward;

using Deadline = std::chrono::steady_clock::time_point;

// ---- failures -------------------------------------------------------------------

// How an attempt failed, for the classification of the C layer: `mismatch` only for this
// server's own host-key mismatch, `unknown` for a host key not pinned yet.
enum class Failure { failed, mismatch, unknown };

// An error text and its kind; empty text means no error.
struct Error {
  std::string text;
  Failure kind = Failure::failed;
  explicit operator bool() const { return !text.empty(); }
};

// ---- connecting (connect engine) ------------------------------------------

struct ConnectResult {
  std::shared_ptr<Connection> conn;  // set exactly on success
  HostKeyInfo hostKey;               // as far as the attempt recorded it (also on failure)
  Error error;                       // on failure
};

// `signer` is empty when the caller has no signer. Runs on the calling thread;
// the signer is only called from it, and never after connect returns.
ConnectResult connect(const Config& config, const RawSigner& signer);
// Wipes password, passphrase and key text of the settings and of their jump server.
void wipeSecrets(Config& c);
// Ends the connection and everything on it. Safe to call many times, from any thread.
void close(Connection& conn);

// ---- probes -----------------------------------------------------------------

struct HostKeyProbe {
  bool ok = false;
  HostKeyInfo hostKey;  // "pinned" always false
  std::string error;
};
// The signer (may be empty) only serves a jump server's sign-in.
HostKeyProbe fetchHostKey(const Config& config, const RawSigner& signer);

struct PasswordProbe {
  bool ok = false;
  bool offered = false;
  std::string error;
};
PasswordProbe passwordOffered(const Config& config);

// ---- exec ---------------------------------------------------------------------

struct ExecResult {
  bool ok = false;
  std::string out;  // whole standard output
  std::string err;  // whole standard error
  int64_t exitCode = 0;
  std::string error;  // on failure
};
// `timeoutMs` is always above 0 (the C layer applies the default). `stdinBytes` is read in
// place, only until exec returns: a large input is never copied.
ExecResult exec(const std::shared_ptr<Connection>& conn, std::string_view command, std::string_view stdinBytes,
                int32_t timeoutMs);

// ---- shells ---------------------------------------------------------------------

// Where a shell reports. The engine calls onData from its reader threads (two
// may run at once for a pseudo-terminal shell) and onClosed exactly once,
// after the last onData, from its waiter thread. Neither is called for a shell
// whose open failed. Inside onClosed the C layer drops its table reference to
// the Shell, so the engine's threads must hold their own reference to it.
class ShellHandler {
 public:
  virtual ~ShellHandler() = default;
  // The bytes are valid only during the call.
  virtual void onData(const uint8_t* data, size_t len) = 0;
  virtual void onClosed(int code, std::string_view message) = 0;
};

struct ShellOpenResult {
  std::shared_ptr<Shell> shell;  // set exactly on success
  std::string error;
};
// Callbacks may start before this returns.
ShellOpenResult openShell(const std::shared_ptr<Connection>& conn, const ShellOptions& options,
                          std::shared_ptr<ShellHandler> handler);
// Each returns an empty text on success, else the error.
std::string shellWrite(Shell& shell, std::span<const uint8_t> data);
std::string shellResize(Shell& shell, int32_t cols, int32_t rows);
void shellCloseInput(Shell& shell);
// Closes the session; the end is reported later through onClosed.
void shellClose(Shell& shell);

// ---- forwards -----------------------------------------------------------------

struct ForwardOpenResult {
  std::shared_ptr<Forward> forward;  // set exactly on success
  int32_t localPort = 0;
  std::string error;
};
ForwardOpenResult openForward(const std::shared_ptr<Connection>& conn, std::string_view host, int32_t port);
// Safe to call many times.
void close(Forward& forward);

// ---- tailnet node -------------------------------------------------------------

// Empty text on success, else the error.
std::string tailnetStart(const TailnetConfig& config);
struct TailnetStatusResult {
  bool ok = false;
  TailnetStatus status;
  std::string error;
};
TailnetStatusResult tailnetStatus();
void tailnetStop();

}  // namespace vl

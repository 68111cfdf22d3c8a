// What the self tests that run in process over the fake core share: the server's host key
// as the core reports it, and the shell that the core opens, answered as a server would.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "FakeCore.h"
#include "wait.h"

namespace selftesttest {

constexpr const char* kServerKey = "AAAAC3NzaC1lZDI1NTE5AAAAIBmNVc7VbnYRWfJFMCTnsnW8Qh7q0nBRAoC3Vu7vv5bs";

// The core's record of the server's ed25519 key, pinned or not.
inline std::string hostKey(bool pinned) {
  return std::string(R"({"type":"ssh-ed25519","fingerprint":"SHA256:x","key":")") + kServerKey +
         R"(","pinned":)" + (pinned ? "true" : "false") + "}";
}

// The shell the core opened (as shell 5), answered from a thread of its own as the core's
// reader would: once something has been written to it, `output`, then, with a `code`, its
// end with `message`.
class ScriptedShell {
 public:
  ScriptedShell() = default;
  ScriptedShell(const ScriptedShell&) = delete;
  ScriptedShell& operator=(const ScriptedShell&) = delete;
  ~ScriptedShell() { reset(); }

  void answer(const fakecore::ShellOpenCall& call, std::string output, std::optional<int> code,
              std::string message = {}) {
    open_ = call;
    thread_ = std::thread([this, call, output = std::move(output), code, message = std::move(message)] {
      if (!vltest::waitUntil([] { return !fakecore::shellWrites().empty(); })) return;
      call.data(5, reinterpret_cast<const uint8_t*>(output.data()), int32_t(output.size()), call.ctx);
      if (code) call.closed(5, *code, message.c_str(), call.ctx);
      ended_ = code.has_value();
      answered_ = true;
    });
  }

  // Waits for the answer. A shell that never ended gives the core's hold on its session
  // back, as the end of its connection would.
  void reset() {
    if (thread_.joinable()) thread_.join();
    if (open_ && !ended_) open_->closed(5, -1, "connection lost", open_->ctx);
    open_.reset();
    ended_ = false;
    answered_ = false;
  }

  // The output has been handed to the core.
  bool answered() const { return answered_; }

 private:
  std::thread thread_;
  std::optional<fakecore::ShellOpenCall> open_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> answered_{false};
};

}  // namespace selftesttest

// A stand-in for the core, linked into unit tests in place of vlcore: every vl_* entry
// point answers from a per-test script, counts its calls and tracks its reply texts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vl_core.h"

namespace fakecore {

// A scripted answer; nullopt makes the entry point return NULL.
using Reply = std::optional<std::string>;

struct ExecCall {
  int64_t conn = 0;
  std::string command;
  bool stdinNull = true;
  int32_t stdinLen = 0;
  std::string stdinData;
  int32_t timeoutMs = 0;
};

struct SignCall {
  vl_sign_cb sign = nullptr;
  void* ctx = nullptr;
};

struct ShellOpenCall {
  int64_t conn = 0;
  std::string options;
  vl_data_cb data = nullptr;
  vl_closed_cb closed = nullptr;
  void* ctx = nullptr;
};

struct ShellWrite {
  int64_t shell = 0;
  std::string data;
};

struct ShellResize {
  int64_t shell = 0;
  int32_t cols = 0;
  int32_t rows = 0;
};

struct Script {
  std::function<Reply(const std::string& config, SignCall sign)> connect;
  std::function<Reply(const std::string& config, SignCall sign)> hostKeyVia;
  std::function<Reply(const std::string& config)> hostKey;
  std::function<Reply(const std::string& config)> passwordOffered;
  std::function<Reply(const ExecCall& call)> exec;
  std::function<Reply(int64_t conn, const std::string& host, int32_t port)> forwardOpen;
  std::function<Reply(const std::string& key, const std::string& comment)> authorizedKey;
  std::function<Reply(const std::string& config)> tailnetStart;
  std::function<Reply()> tailnetStatus;
  // May call the callbacks before it answers, or keep the call to call them later.
  std::function<Reply(const ShellOpenCall& call)> shellOpen;
};

// Clears the script, the counters and the records. Call at the start of each test.
void reset();
// Sets the script; set it before the calls it answers start.
void setScript(Script script);
Script& script();

// Number of calls of the entry point with this name ("vl_exec", "vl_free", ...).
int calls(const std::string& name);
std::vector<int64_t> closedConns();
std::vector<int64_t> closedForwards();
std::vector<ExecCall> execCalls();
std::vector<ShellOpenCall> shellOpens();
std::vector<ShellWrite> shellWrites();
std::vector<ShellResize> shellResizes();
std::vector<int64_t> shellCloses();
// The text the last call of this entry point received ("vl_connect", ...).
std::string lastText(const std::string& name);

// Reply texts handed out and not yet freed.
int liveReplies();
// vl_free calls with a pointer that is not a live reply (double frees, foreign pointers).
int badFrees();
// vl_free(NULL) calls.
int nullFrees();

// A heap reply text as the core would return it, tracked like the entry points' own.
char* makeReply(const std::string& text);

// Holds scripted calls back until the test opens it: a reply that arrives late.
class Gate {
 public:
  // Blocks until open(); false when that did not happen within the (generous) limit.
  bool wait(std::chrono::seconds limit = std::chrono::seconds(60));
  void open();
  // Blocks until `n` callers are waiting in wait() (or have passed it).
  bool awaitArrivals(int n, std::chrono::seconds limit = std::chrono::seconds(60));
  int arrivals() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int arrivals_ = 0;
};

}  // namespace fakecore

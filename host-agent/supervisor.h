// The agent supervisor: the long-running process that owns one coding agent,
// stores its output and our own records in events.jsonl, keeps state.json,
// serves in.sock and answers permission requests in bypass mode.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent_state.h"
#include "json.h"

namespace vlhost {

inline constexpr size_t kMaxEventLine = 262144;        // longer lines become a trimmed record
inline constexpr int64_t kMaxEventsFile = 50331648;    // the file is emptied before it grows past this
inline constexpr int64_t kIdleCheckEvery = 600;        // seconds
inline constexpr int64_t kIdleLimit = 43200;           // an idle agent silent this long is stopped
inline constexpr size_t kMaxExitError = 1000;          // bytes of an exited record's "error" from the log

// The few members of an agent line the supervisor looks at, taken without
// building the document (lines may be megabytes long). All empty when the
// line is not JSON.
struct LineFields {
  std::string type, subtype, sessionId, permissionMode, requestSubtype;
};
LineFields lineFields(std::string_view line);

// The last non-empty line of a log text, without its surrounding white space,
// invalid UTF-8 replaced by U+FFFD and cut to kMaxExitError bytes on a
// character boundary.
std::string lastLogLine(std::string_view text);

// Time for the idle check; tests drive their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now() = 0;  // Unix seconds
  // Returns true once now() >= t, false as soon as wake() was called.
  virtual bool sleepUntil(int64_t t) = 0;
  // Ends every sleep at once, for good.
  virtual void wake() = 0;
};

class SystemClock : public Clock {
 public:
  int64_t now() override;
  bool sleepUntil(int64_t t) override;
  void wake() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

struct SupervisorOptions {
  std::string id, provider = "claude", dir, mode = "manual", resume, args, env, guard = "on";
  std::vector<std::string> argList;
  std::map<std::string, std::string> envMap;
};

class Supervisor {
 public:
  using CheckpointFn = std::function<std::string(const std::string& dir, const std::string& id)>;
  // `cp` empty: the real checkpoint.
  Supervisor(SupervisorOptions opts, Clock& clock, CheckpointFn cp = {});
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // The whole life: start-up, the agent's run, the end. Returns the exit status.
  int run();
  // SIGTERM to the agent's process group, once.
  void terminate();

  // Start-up up to the open events file (lock, state, events); false with the exit status.
  bool prepare(int* status);
  // One line of the agent's output, as the reader handles it.
  void handleAgentLine(std::string_view line);
  AgentState state();

 private:
  struct Conn;
  void writeEvent(std::string_view line);
  void writeOwnRecord(const Json& record);
  void writeInputRecord(const Json& line, bool automatic);
  bool writeStdin(std::string_view bytes);
  void saveState();   // queues a snapshot; the caller holds mu_
  void flushState();  // waits until every queued snapshot is on disk
  void writerLoop();
  void stopWriter();
  bool startAgent(std::string* err);
  bool listen(std::string* err);
  void acceptLoop();
  void serveConn(int fd);
  void handleSocketLine(std::string_view line);
  void idleLoop();
  void readAgentOutput();
  int waitAgent();
  void finish(int code);

  SupervisorOptions opts_;
  Clock& clock_;
  CheckpointFn checkpoint_;
  std::string folder_;

  std::mutex mu_;  // the state, the events file and its size, writes of state.json and of the agent's stdin
  AgentState state_;
  int eventsFd_ = -1;
  int64_t eventsSize_ = 0;
  int64_t lastEvent_ = 0;
  bool finished_ = false;
  bool agentPrinted_ = false;                   // the agent printed a line of its own
  bool bypassLaunched_ = false;                 // the agent was started able to switch to bypass
  std::map<std::string, std::string> switches_;  // mode switches sent, by request id, until answered

  int lockFd_ = -1;
  std::atomic<pid_t> agentPid_{-1};
  std::atomic<bool> stopAsked_{false};
  int agentIn_ = -1;
  int agentOut_ = -1;
  std::atomic<bool> terminated_{false};

  int listenFd_ = -1;
  dev_t sockDev_ = 0;
  ino_t sockIno_ = 0;
  std::thread acceptThread_, idleThread_;
  std::mutex connMu_;
  std::vector<std::thread> connThreads_;
  std::vector<int> connFds_;
  bool closing_ = false;

  std::mutex wmu_;
  std::condition_variable wcv_;
  std::optional<AgentState> wnext_;
  uint64_t wqueued_ = 0, wdone_ = 0;
  bool wstop_ = false;
  std::thread writer_;
};

// Where "start" leaves -args and -env for the supervisor it starts (read once and removed).
inline constexpr const char* kSupervisorOptsFile = "supervisor.opts";

}  // namespace vlhost

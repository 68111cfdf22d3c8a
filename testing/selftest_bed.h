// The self-test bed: runs the built app program with a self-test mode (or none) the way CI
// does, under the offscreen platform, each run with its own temporary HOME, XDG data,
// config and cache folders and TMPDIR, on a private D-Bus session (listening on a socket
// file) with its own unlocked gnome-keyring. The bus and the keyring are started by the bed
// and ended by their pids when it goes, one pair per bed, so the runs of one bed (one per
// test program) share a keyring and with it a device key. A run has a time limit and leaves
// nothing of the app running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace vltest {

struct BedRun {
  std::string out;  // standard output, the bytes as written
  std::string err;
  int status = -1;         // exit status, or 128 + the signal that ended the app
  bool timedOut = false;   // ended by the bed at the time limit
  bool stopped = false;    // ended by the bed because `until` held
  std::chrono::milliseconds took{0};
  pid_t pid = -1;  // the app's, gone (with its process group) when run() returns
  // The run's own folders, kept until the bed goes.
  std::string home, dataHome, configHome, cacheHome, tmpDir;
};

struct BedOptions {
  std::chrono::milliseconds limit{120000};
  // Asked while the app runs (about every 50 ms) with what came so far; once it holds, the
  // bed ends the app (SIGTERM, then SIGKILL) and the run is `stopped`.
  std::function<bool(const BedRun&)> until;
  // Called with the run's folders made and before the app starts (files the app finds).
  std::function<void(const BedRun&)> prepare;
  // "NAME=value" added to (or replacing in) the app's environment.
  std::vector<std::string> env;
  // The bed reads nothing of standard output for this long (a slow reader on a full pipe).
  std::chrono::milliseconds holdStdout{0};
  // The bed closes its end of standard output at once (a reader that went away).
  bool closeStdout = false;
};

class SelfTestBed {
 public:
  // Starts the bus and the keyring; throws std::runtime_error when either does not come up.
  explicit SelfTestBed(std::string program);
  // Ends the keyring and the bus by their pids.
  ~SelfTestBed();
  SelfTestBed(const SelfTestBed&) = delete;
  SelfTestBed& operator=(const SelfTestBed&) = delete;

  // Runs the app with these arguments (after the program path).
  BedRun run(const std::vector<std::string>& args, const BedOptions& options = {});

  const std::string& busAddress() const { return busAddress_; }
  pid_t busPid() const { return busPid_; }
  pid_t keyringPid() const { return keyringPid_; }

 private:
  void stop();

  std::string program_;
  std::unique_ptr<TempDir> root_;
  std::string busAddress_, runtimeDir_;
  pid_t busPid_ = -1, keyringPid_ = -1;
  int runs_ = 0;
};

// A run's output as its lines, without their line feeds.
std::vector<std::string> lines(const std::string& out);

}  // namespace vltest

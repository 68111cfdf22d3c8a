// Small helpers for tests that run outside programs: argument vectors only, never a shell line.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "temp_dir.h"  // TempDir lived here; kept for the tests that still look for it here

namespace vltest {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv to completion, capturing stdout and stderr. stdin gets `input`.
// `env` entries ("NAME=value") are added to (or replace in) the current environment.
RunResult run(const std::vector<std::string>& argv, const std::string& input = {},
              const std::vector<std::string>& env = {});

// Runs argv with run() inside a private D-Bus session, under a throw-away HOME with its own
// XDG folders, so a Secret Service it starts never touches a user's keyring. `env` is added.
RunResult runInPrivateSession(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Starts argv in the background (stdin from /dev/null, stdout and stderr to `logPath`
// or /dev/null) in a process group of its own; returns its pid or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath = {},
            const std::vector<std::string>& env = {});

// SIGTERM, then SIGKILL after `graceMs`; reaps the child. Safe on an already-reaped pid (returns).
void terminate(pid_t pid, int graceMs = 3000);

// True while the child has not exited (reaps it when it has, storing the status).
bool alive(pid_t pid, int* status = nullptr);

// A wait status as a shell reports it: the exit code, or 128 plus the signal.
int exitStatusOf(int waitStatus);

std::string readFile(const std::string& path);

// How many running processes have a command line that starts with `argv`, word for word.
int processesRunning(const std::vector<std::string>& argv);
void writeFile(const std::string& path, const std::string& text, int mode = 0600);

// Where tests keep records that outlive a crash (pid files): <build dir>/testing-run,
// from VL_TEST_BUILD_DIR, else a folder under the temp dir.
std::string runDir();

}  // namespace vltest

// Outside programs: the one look-up, the runners, and the small helpers built on them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlhost {

inline constexpr const char* kTookTooLong = "it took too long and was stopped";

// The one look-up for every outside program vlhost starts: a name holding a "/"
// is the caller's own path and used as given; any other name is the first
// executable regular file in an absolute PATH entry. Relative and empty entries
// are skipped: they would run whatever the current folder holds. "" when none.
std::string programPath(const std::string& name);

struct RunResult {
  std::string output;                 // trimmed combined stdout+stderr, invalid UTF-8 runs as "?"
  std::optional<std::string> error;   // nullopt on success
  bool timedOut = false;              // error is then kTookTooLong and output empty
  int exitCode = 0;
};
// Every runner with a time limit starts the program as the leader of its own
// process group and kills the whole group at the limit.
// Runs without a shell, stdin from /dev/null, with prompts and pagers switched
// off through the environment; killed at the limit. `dir` empty: our own folder.
RunResult quiet(const std::string& dir, std::chrono::milliseconds limit,
                const std::string& program, const std::vector<std::string>& args);
// The user's login shell ($SHELL or /bin/sh) with "-lc" script; stdout only;
// every failure swallowed.
std::string loginRun(std::chrono::milliseconds limit, const std::string& script);
// Like quiet, but only standard output is kept (standard error goes to the null
// device) and it comes back as the program wrote it: for output that is data.
RunResult quietStdout(const std::string& dir, std::chrono::milliseconds limit, const std::string& program,
                      const std::vector<std::string>& args);
// A program with our environment plus `extraEnv` (later entries win), stdin from
// /dev/null, killed at the limit (0: none); output is stdout (and stderr when
// asked) exactly as written.
RunResult runCapture(const std::string& dir, std::chrono::milliseconds limit, const std::string& program,
                     const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                     bool withStderr);
// A program with `input` on stdin, stdout and stderr collected together (trimmed);
// no time limit: for sudo -n, which never waits for a person.
RunResult runWithInput(const std::string& program, const std::vector<std::string>& args, std::string_view input);
// Last n lines of text split at "\n"; a timed-out run shows kTookTooLong instead.
std::string lastLines(const std::string& text, int n);
std::string lastLines(const RunResult& r, int n);
std::string findGH();
std::string slugOf(const std::string& remote);
std::vector<std::string> gitDirs(const std::string& home);
std::string branchOf(const std::string& projectDir);
int dirtyCount(const std::string& projectDir);

}  // namespace vlhost

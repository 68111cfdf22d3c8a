// The dispatcher as the app meets it: the real binary, its stdout, stderr and status.
#include <gtest/gtest.h>

#include "process.h"

namespace {
// Starts the built program once per case and compares its two output streams and exit status
// exactly. This helper puts the binary's path in front of the arguments and hands the list to
// vltest::run; the table below supplies arguments and expected results. No state passes between
// cases through the test itself.
vltest::RunResult vlhost(std::vector<std::string> args) {
  args.insert(args.begin(), VLHOST_BIN);
  return vltest::run(args);
}
}  // namespace

TEST(Dispatch, ExactBytesAndStatuses) {
  // Three outcomes occur: status 0 with plain text, status 1 with one JSON line on standard
  // output, and status 2 with usage text on standard error. In the case with a tab, the message
  // first quotes the word, giving \t, and JSON then doubles that backslash. The env case with -x
  // names the subcommand, not the flag, whereas agent reports the flag first.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } cases[] = {
      {{"version"}, "0.6.1\n", "", 0},
      {{}, "", "usage: vlhost version | info | repos | agent <start|supervise|attach|send|list|stop>\n", 2},
      {{"Agent"}, "{\"code\":\"usage\",\"error\":\"unknown command \\\"Agent\\\"\",\"ok\":false}\n", "", 1},
      {{""}, "{\"code\":\"usage\",\"error\":\"unknown command \\\"\\\"\",\"ok\":false}\n", "", 1},
      {{"a<b>\t\"c"}, "{\"code\":\"usage\",\"error\":\"unknown command \\\"a<b>\\\\t\\\\\\\"c\\\"\",\"ok\":false}\n", "", 1},
      {{"env"}, "{\"code\":\"usage\",\"error\":\"env needs set, unset or list\",\"ok\":false}\n", "", 1},
      {{"keys", "nope"}, "{\"code\":\"usage\",\"error\":\"unknown keys subcommand\",\"ok\":false}\n", "", 1},
      // a group's order: its flags, then the checks all its words share, then the look-up
      {{"agent", "nope"}, "{\"code\":\"usage\",\"error\":\"unknown agent subcommand \\\"nope\\\"\",\"ok\":false}\n", "", 1},
      {{"agent", "nope", "-bogus"}, "{\"code\":\"usage\",\"error\":\"flag provided but not defined: -bogus\",\"ok\":false}\n", "", 1},
      {{"agent", "nope", "-args", "[1"}, "{\"code\":\"bad_args\",\"error\":\"extra options are not readable\",\"ok\":false}\n", "", 1},
      {{"chats", "nope"}, "{\"code\":\"usage\",\"error\":\"unknown chats subcommand \\\"nope\\\"\",\"ok\":false}\n", "", 1},
      {{"env", "nope", "-x"}, "{\"code\":\"usage\",\"error\":\"unknown env subcommand\",\"ok\":false}\n", "", 1},
      {{"fs", "nope", "-path", "rel"}, "{\"code\":\"bad_path\",\"error\":\"path must be absolute\",\"ok\":false}\n", "", 1},
      {{"fs", "nope", "-path", "/tmp"}, "{\"code\":\"usage\",\"error\":\"unknown fs subcommand\",\"ok\":false}\n", "", 1},
      {{"git", "nope", "-dir", "/nonexistent"}, "{\"code\":\"bad_dir\",\"error\":\"not a git project\",\"ok\":false}\n", "", 1},
      {{"health", "nope", "-x"}, "",
       "flag provided but not defined: -x\nUsage of health:\n  -fresh\n    \tignore the caches\n  -id string\n"
       "    \tthe check or action to fix\n  -repo string\n    \towner/name of a GitHub project\n", 2},
      {{"project", "nope"}, "{\"code\":\"usage\",\"error\":\"unknown project subcommand\",\"ok\":false}\n", "", 1},
  };
  // The checks below do not stop the loop, so one run reports all mismatching cases.
  for (const auto& c : cases) {
    auto r = vlhost(c.args);
    // The joined arguments label a failure, since the rows have no names.
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.status, c.status) << what;
  }
}

// The dispatcher as the app meets it: the real binary, its stdout, stderr and status.
#include <gtest/gtest.h>

#include "process.h"

namespace {
vltest::RunResult vlhost(std::vector<std::string> args) {
  args.insert(args.begin(), VLHOST_BIN);
  return vltest::run(args);
}
}  // namespace

TEST(Dispatch, ExactBytesAndStatuses) {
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
  };
  for (const auto& c : cases) {
    auto r = vlhost(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.status, c.status) << what;
  }
}

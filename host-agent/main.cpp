// vlhost: the program the app runs on each server, one process per request.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "reply.h"
#include "text.h"
#include "version.h"

namespace vlhost {

namespace {
int runVersion(const Args&) {
  std::fputs(kVersion, stdout);
  std::fputc('\n', stdout);
  return 0;
}

// Callers match the usage texts byte for byte; some are deliberately partial
// (not every sub-command is named).
constexpr Command kCommands[] = {
    {"agent", "agent needs a subcommand", runAgent},
    {"audit", "", runAudit},
    {"chats", "chats needs a subcommand", runChats},
    {"env", "env needs set, unset or list", runEnv},
    {"fs", "fs needs list or read", runFs},
    {"git", "git needs status or diff", runGitCommand},
    {"health", "health status|tools|github|fix|dependabot", runHealth},
    {"info", "", runInfo},
    {"keys", "keys needs list, add or remove", runKeys},
    {"project", "project status|list|clone|new", runProject},
    {"repos", "", runRepos},
    {"version", "", runVersion},
};
}  // namespace

int dispatch(const Args& argv) {
  if (argv.size() < 2) {
    // Deliberately partial (not every command is named); callers match the text byte for byte.
    std::fputs("usage: vlhost version | info | repos | agent <start|supervise|attach|send|list|stop>\n", stderr);
    return 2;
  }
  auto c = std::find_if(kCommands, std::end(kCommands), [&](const Command& e) { return e.name == argv[1]; });
  if (c == std::end(kCommands)) die("usage", "unknown command " + quote(argv[1]));
  Args rest(argv.begin() + 2, argv.end());
  if (!c->usage.empty() && rest.empty()) die("usage", std::string(c->usage));
  return c->run(rest);
}

}  // namespace vlhost

#ifndef VLHOST_NO_MAIN
int main(int argc, char** argv) {
  vlhost::Args args(argv, argv + argc);
  int rc = vlhost::dispatch(args);
  std::fflush(stdout);
  return rc;
}
#endif

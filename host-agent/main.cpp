// vlhost: the program the app runs on each server, one process per request.
#include <cstdio>
#include <map>

#include "commands.h"
#include "common.h"

namespace vlhost {

namespace {
std::map<std::string, CommandFn>& registry() {
  static std::map<std::string, CommandFn> r;
  return r;
}

int runVersion(const std::vector<std::string>&) {
  std::fputs(kVersion, stdout);
  std::fputc('\n', stdout);
  return 0;
}
}  // namespace

bool registerCommand(const char* name, CommandFn fn) {
  registry()[name] = fn;
  return true;
}

CommandFn findCommand(const std::string& name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : it->second;
}

VLHOST_COMMAND("version", runVersion);

int dispatch(const std::vector<std::string>& argv) {
  if (argv.size() < 2) {
    // Deliberately partial (not every command is named); callers match the text byte for byte.
    std::fputs("usage: vlhost version | info | repos | agent <start|supervise|attach|send|list|stop>\n", stderr);
    return 2;
  }
  CommandFn fn = findCommand(argv[1]);
  if (!fn) die("usage", "unknown command " + quote(argv[1]));
  return fn(std::vector<std::string>(argv.begin() + 2, argv.end()));
}

}  // namespace vlhost

#ifndef VLHOST_NO_MAIN
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int rc = vlhost::dispatch(args);
  std::fflush(stdout);
  return rc;
}
#endif

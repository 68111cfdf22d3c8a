// The command table. Each group file registers its entry point once:
//   VLHOST_COMMAND("fs", runFs);
// The function gets the arguments after the command word and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace vlhost {

using CommandFn = int (*)(const std::vector<std::string>& args);

bool registerCommand(const char* name, CommandFn fn);
CommandFn findCommand(const std::string& name);

// Runs the program as its command line asks; returns the exit status.
int dispatch(const std::vector<std::string>& argv);

}  // namespace vlhost

#define VLHOST_COMMAND(name, fn) \
  static const bool vlhost_registered_##fn = ::vlhost::registerCommand(name, fn)

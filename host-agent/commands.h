// The shape of vlhost's command line: one table of commands (main.cpp), and for
// each group of sub-commands a table of its own behind one shared dispatcher.
//
// The order of checks is the same for every group: a missing sub-command word
// gets the group's usage (dispatch), then the group's flags are parsed, then the
// checks every sub-command shares run, then the word is looked up.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reply.h"
#include "text.h"

namespace vlhost {

using Args = std::vector<std::string>;

// One command: its word, and for a group the reply to a missing sub-command word
// (empty: a command without sub-commands). `run` gets the words after the command
// word (for a group, the sub-command word first) and returns the exit status.
struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(const Args& args);
};

// What runs each command (the table is in main.cpp), one per group file.
int runAgent(const Args& args);     // agent.cpp
int runAudit(const Args& args);     // audit.cpp
int runChats(const Args& args);     // chats.cpp
int runEnv(const Args& args);       // env.cpp
int runFs(const Args& args);        // fs.cpp
int runGitCommand(const Args& args);  // git.cpp
int runHealth(const Args& args);    // health.cpp
int runInfo(const Args& args);      // info.cpp
int runRepos(const Args& args);     // info.cpp
int runKeys(const Args& args);      // keys.cpp
int runProject(const Args& args);   // project.cpp

// Runs the program as its command line asks; returns the exit status.
int dispatch(const Args& argv);

// ---- groups ---------------------------------------------------------------------------

// One sub-command of a group; it gets what the group's flag parser made of the
// words after the sub-command word.
template <class Flags>
struct SubCommand {
  std::string_view name;
  int (*run)(const Flags& flags);
};

template <class Flags>
struct Group {
  // "unknown <name> subcommand" for a word not in `subs`, followed by the word
  // itself (quoted) when `quoteUnknown`.
  std::string_view name;
  bool quoteUnknown;
  // The group's flags after the sub-command word; a complaint ends the program.
  Flags (*parseFlags)(const std::string& sub, const Args& rest);
  // Checks every sub-command word gets, known or not, after the flags and before
  // the look-up; may be null.
  void (*beforeLookup)(const std::string& sub, const Flags& flags);
  std::span<const SubCommand<Flags>> subs;
};

// For a group without flags of its own: each sub-command gets the words after its word.
inline Args wordsAfterSub(const std::string&, const Args& rest) { return rest; }

// The shared group dispatcher. `args` holds the sub-command word first (dispatch
// has answered a missing one with the group's usage).
template <class Flags>
int runGroup(const Group<Flags>& group, const Args& args) {
  const std::string& sub = args.at(0);
  Flags flags = group.parseFlags(sub, Args(args.begin() + 1, args.end()));
  if (group.beforeLookup) group.beforeLookup(sub, flags);
  for (const SubCommand<Flags>& s : group.subs)
    if (s.name == sub) return s.run(flags);
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on literal-plus-string.
  std::string text = "unknown ";
  text += group.name;
  text += " subcommand";
  if (group.quoteUnknown) {
    text += ' ';
    text += quote(sub);
  }
  die("usage", text);
}

}  // namespace vlhost

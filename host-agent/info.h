// Server info and the repository list: what the app learns about a server.
#pragma once

#include <map>
#include <string>

#include "json.h"

namespace vlhost {

struct Tool {
  std::string path;     // absolute path the login shell found; empty when only a version was seen
  std::string version;  // first line of --version; only for the coding-agent programs
};

// One login shell run that looks up the terminal multiplexers, version control
// and coding-agent programs, and the agents' version lines.
std::map<std::string, Tool> detectTools();
// Parses the detection script's marker lines; everything else is ignored.
std::map<std::string, Tool> parseToolLines(const std::string& text);
Json toolJson(const Tool& t);

// Whether claude and codex look signed in: credential file, else a key in the
// env file, else in our own environment.
bool claudeSignedIn(const std::string& home);
bool codexSignedIn(const std::string& home);

// The reply maps of the two commands.
Json infoReply();
Json reposReply();

}  // namespace vlhost

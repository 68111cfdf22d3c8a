// The permission guard: which tool requests need a person, and the allow line
// the supervisor answers the others with in bypass mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlhost {

// The risky shell-command prefixes, in the order they are handed to the agent as "ask" rules.
extern const std::vector<std::string> kRiskyPrefixes;

// The process's guard setting ("on" unless the agent flags said "off").
void setGuardOn(bool on);
bool guardOn();

bool risky(std::string_view command);
// True for a risky shell command (guard on), a question to the user or a plan end.
bool needsPerson(std::string_view requestLine, bool guard);
bool needsPerson(std::string_view requestLine);
// The allow answer for a permission request, or nothing when it must go to a person.
std::optional<std::string> allowLine(std::string_view requestLine, bool guard);
std::optional<std::string> allowLine(std::string_view requestLine);

// {"permissions":{"ask":["Bash(<prefix>:*)",…]}} as compact JSON.
std::string guardSettings();

}  // namespace vlhost

// The environment file <home>/.vlhost/env: named values for the coding agent,
// stored as shell assignments that this program and a POSIX shell read alike.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlhost {

// <home>/.vlhost/env; empty when the home folder is unknown.
std::string envPath();
// Name rule of the file: ^[A-Z][A-Z0-9_]{1,63}$
bool envFileNameOK(std::string_view name);
// The stored values; never fails (a missing or unreadable file gives an empty map).
std::map<std::string, std::string> loadEnv();
// For rewriting the file: false with `err` when it exists but cannot be read whole.
bool loadEnv(std::map<std::string, std::string>& into, std::string* err);
// Replaces the file with the map; the error text, or nullopt.
std::optional<std::string> saveEnv(const std::map<std::string, std::string>& env);
// The stored names in byte order.
std::vector<std::string> envNames();

}  // namespace vlhost

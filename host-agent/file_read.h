// Reading files, folders and standard input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vlhost {

std::optional<std::string> readFile(const std::string& path);
// The names in a folder (without "." and ".."), in byte order; none when it cannot be read.
std::vector<std::string> listDir(const std::string& dir);

// stdin up to `limit` bytes; overLimit when more was waiting (what follows stays unread
// except the one byte that told).
struct StdinRead {
  std::string data;
  bool overLimit = false;
  std::optional<std::string> error;  // a read error, in the system's words
};
StdinRead readStdin(size_t limit);

// ---- config files --------------------------------------------------------------------
// Lines without their "\n" (and a "\r" before it); a line may hold up to 1 MiB.
inline constexpr size_t kMaxLine = 1 << 20;
// Never fails: what could be read before an error (nothing for a missing file).
std::vector<std::string> readLines(const std::string& path);
// Tells a missing file (true, no lines) from every other failure (false, `err` set),
// an unreadable file and a line over kMaxLine included.
bool readLines(const std::string& path, std::vector<std::string>& lines, std::string* err);

}  // namespace vlhost

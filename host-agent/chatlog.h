// Reading the coding agent CLI's conversation logs: one JSON-lines file per
// conversation under ~/.claude/projects/<project key>/<id>.jsonl. Only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"

namespace vlhost {

// One log line, as far as we rely on it.
struct ChatLine {
  std::string type;
  std::string cwd;
  bool isSidechain = false;
  bool isMeta = false;
  bool isSummary = false;
  std::string timestamp;
  nlohmann::json message;  // the "message" member, unparsed meaning
  std::string customTitle;
  std::string aiTitle;

  // user or assistant, and none of the marks of invisible lines
  bool ordinary() const;
};

// False for a line that is not an object or whose known members have another type.
bool parseChatLine(std::string_view line, ChatLine& out);

std::string chatsRoot();
// The folder name the agent CLI gives a project: every byte-run of a
// character other than A-Z, a-z, 0-9 becomes one "-".
std::string projectKey(std::string_view dir);
bool validChatId(std::string_view id);
// The log of a conversation; on failure `err` holds the user-facing text.
std::optional<std::string> chatFile(const std::string& id, std::string& err);

std::string chatText(const nlohmann::json& message);
bool machineText(std::string_view text);
std::string chatTitle(std::string_view text);
std::string plainText(std::string_view text);

struct ChatHead {
  std::string folder;
  std::string first;
  std::string title;
};
ChatHead chatHead(const std::string& path);

struct ChatTail {
  std::string name;
  std::string last;
  bool mine = false;
};
ChatTail chatTail(const std::string& path, int64_t size);

// The model the conversation last used ("claude-…"), or empty.
std::string chatModel(const std::string& id, const std::string& agent);
// The same, for a log already found.
std::string chatModelOfLog(const std::string& path);

// ---- text helpers shared with the chat commands ----
std::string validUtf8(std::string_view s);          // invalid bytes become U+FFFD
std::string lowerText(std::string_view s);          // Unicode-aware for common scripts
std::string joinFields(std::string_view s);         // words joined by one space
size_t runeCount(std::string_view s);
std::string trimSpace(std::string_view s);  // Unicode white space
std::string firstRunes(std::string_view s, size_t n);
// RFC 3339 timestamp (optional fraction, Z or offset) in whole Unix seconds.
std::optional<int64_t> parseRfc3339(std::string_view s);

}  // namespace vlhost

// The chat commands' operations, for the command group and its tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vlhost {

// What one log yielded, cached under its path in "chats-v2".
struct ChatMeta {
  int64_t mod = 0;
  int64_t size = 0;
  std::string dir, title, name, last;
  bool lastMine = false;
};

struct ChatInfoRec {
  std::string id, dir, title, name, last;
  bool lastMine = false;
  int64_t updated = 0;
  std::string agent, status;
};

struct ChatMessageRec {
  std::string role, text;
  int64_t at = 0;
};

struct ReadResult {
  std::vector<ChatMessageRec> messages;
  bool truncated = false;
};

struct ChatMatchRec {
  std::string id, dir, title, name, snippet;
  int64_t updated = 0;
};

// Logs whose head and tail were read in this process (the cache's proof of work).
extern std::atomic<int> gChatHeadReads;

int64_t sizeOf(const std::string& path);
std::pair<ChatMeta, bool> chatMetaFor(std::map<std::string, ChatMeta>& cache, const std::string& path, int64_t mod,
                                      int64_t size);
std::vector<ChatInfoRec> listChats(const std::string& projectDir, int limit);
std::optional<ReadResult> readChat(std::string id, const std::string& agent, int limit, std::string& err);
std::string findInChat(const std::string& path, const std::string& lowerNeedle);
std::vector<ChatMatchRec> searchChats(const std::string& query, size_t atMost);
std::optional<std::string> renameChat(const std::string& id, const std::string& title);
std::optional<std::string> trashChat(const std::string& id);

// Takes the agent's conversation over in the CLI's interactive mode; replaces
// the process and so returns only through die().
int chatTerminal(const std::string& agent, const std::string& resumeId, const std::string& dir,
                 const std::string& mode, const std::string& args, const std::string& env);
int endChatTerminal(const std::string& agent);

}  // namespace vlhost

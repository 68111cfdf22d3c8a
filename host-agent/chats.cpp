// The "chats" command: the server's past conversations with the agent CLI.
#include "chats.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unordered_map>

#include "agent_state.h"
#include "cache.h"
#include "chatlog.h"
#include "commands.h"
#include "file_read.h"
#include "flags.h"
#include "json.h"
#include "linereader.h"
#include "paths.h"
#include "reply.h"
#include "system.h"
#include "text.h"

namespace vlhost {

namespace {

constexpr int64_t kChatsCacheMaxAge = 2592000;  // 30 days
constexpr int64_t kTrashMaxAge = 2592000;

struct LogEntry {
  std::string path;
  int64_t mod = 0;
  int64_t size = 0;
};

// Every "<root>/<project>/*.jsonl", or only those of one project key.
std::vector<LogEntry> findLogs(const std::string& onlyProject, bool keepEmpty) {
  std::vector<LogEntry> out;
  std::string root = chatsRoot();
  std::vector<std::string> projects;
  if (!onlyProject.empty())
    projects.push_back(onlyProject);
  else
    projects = listDir(root);
  for (const auto& p : projects) {
    std::string dir = joinPath(root, p);
    for (const auto& name : listDir(dir)) {
      if (!name.ends_with(".jsonl")) continue;
      std::string path = joinPath(dir, name);
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) continue;
      if (!keepEmpty && st.st_size <= 0) continue;
      out.push_back({path, static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_size)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const LogEntry& a, const LogEntry& b) { return a.mod > b.mod; });
  return out;
}

std::string baseId(const std::string& path) {
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.substr(0, name.size() - 6);
}

Json metaToJson(const ChatMeta& m) {
  Json j;
  j["m"] = m.mod;
  j["s"] = m.size;
  j["d"] = m.dir;
  j["t"] = m.title;
  if (!m.name.empty()) j["n"] = m.name;
  if (!m.last.empty()) j["l"] = m.last;
  if (m.lastMine) j["u"] = true;
  return j;
}

std::optional<ChatMeta> metaFromJson(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return std::nullopt;
  ChatMeta m;
  try {
    if (j.contains("m")) m.mod = j["m"].get<int64_t>();
    if (j.contains("s")) m.size = j["s"].get<int64_t>();
    if (j.contains("d")) m.dir = j["d"].get<std::string>();
    if (j.contains("t")) m.title = j["t"].get<std::string>();
    if (j.contains("n")) m.name = j["n"].get<std::string>();
    if (j.contains("l")) m.last = j["l"].get<std::string>();
    if (j.contains("u")) m.lastMine = j["u"].get<bool>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return m;
}

std::map<std::string, ChatMeta> loadChatsCache() {
  std::map<std::string, ChatMeta> cache;
  Json j;
  if (!readCache("chats-v2", kChatsCacheMaxAge, j)) return cache;
  auto it = j.find("files");
  if (it == j.end() || !it->is_object()) return cache;
  for (auto f = it->begin(); f != it->end(); ++f)
    if (auto m = metaFromJson(f.value())) cache[f.key()] = *m;
  return cache;
}

void saveChatsCache(const std::map<std::string, ChatMeta>& cache) {
  Json files = Json::object();
  for (const auto& [path, m] : cache) files[path] = metaToJson(m);
  Map m{{"at", nowUnix()}, {"files", files}};
  writeCache("chats-v2", Json(m));
}

Json infoToJson(const ChatInfoRec& c) {
  Json j;
  j["id"] = c.id;
  j["dir"] = c.dir;
  j["title"] = c.title;
  if (!c.name.empty()) j["name"] = c.name;
  if (!c.last.empty()) j["last"] = c.last;
  if (c.lastMine) j["lastMine"] = true;
  j["updated"] = c.updated;
  if (!c.agent.empty()) j["agent"] = c.agent;
  if (!c.status.empty()) j["status"] = c.status;
  return j;
}

}  // namespace

std::atomic<int> gChatHeadReads{0};

int64_t sizeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_size;
}

std::pair<ChatMeta, bool> chatMetaFor(std::map<std::string, ChatMeta>& cache, const std::string& path, int64_t mod,
                                      int64_t size) {
  auto it = cache.find(path);
  if (it != cache.end() && it->second.mod == mod && it->second.size == size) return {it->second, false};
  ++gChatHeadReads;
  ChatHead h = chatHead(path);
  ChatTail t = chatTail(path, size);
  ChatMeta m;
  m.mod = mod;
  m.size = size;
  m.dir = h.folder;
  m.title = h.first;
  m.name = !t.name.empty() ? t.name : chatTitle(h.title);
  m.last = t.last;
  m.lastMine = t.mine;
  cache[path] = m;
  return {m, true};
}

std::vector<ChatInfoRec> listChats(const std::string& projectDir, int limit) {
  std::vector<LogEntry> entries = findLogs(projectDir.empty() ? "" : projectKey(projectDir), false);

  std::unordered_map<std::string, AgentState> bySession;
  for (auto& a : listAgents())
    if (!a.sessionId.empty()) bySession[a.sessionId] = a;

  std::map<std::string, ChatMeta> cache = loadChatsCache();
  bool changed = false;
  if (projectDir.empty()) {
    std::set<std::string> present;
    for (const auto& e : entries) present.insert(e.path);
    for (auto it = cache.begin(); it != cache.end();) {
      if (!present.count(it->first)) {
        it = cache.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
  }

  std::vector<ChatInfoRec> out;
  std::set<std::string> seen;
  for (const auto& e : entries) {
    if (static_cast<int>(out.size()) >= limit) break;
    std::string id = baseId(e.path);
    if (!validChatId(id)) continue;
    auto [meta, ch] = chatMetaFor(cache, e.path, e.mod, e.size);
    if (ch) changed = true;
    if (meta.dir.empty() || meta.title.empty()) continue;
    ChatInfoRec c;
    c.id = id;
    c.dir = meta.dir;
    c.title = meta.title;
    c.name = meta.name;
    c.last = meta.last;
    c.lastMine = meta.lastMine;
    c.updated = e.mod;
    std::string key = meta.dir + std::string(1, '\0') + meta.title;
    auto a = bySession.find(id);
    if (a != bySession.end()) {
      c.agent = a->second.id;
      c.status = a->second.status;
    } else if (seen.count(key)) {
      continue;
    }
    seen.insert(key);
    out.push_back(std::move(c));
  }
  if (changed) saveChatsCache(cache);
  return out;
}

std::optional<ReadResult> readChat(std::string id, const std::string& agent, int limit, std::string& err) {
  ReadResult res;
  std::optional<AgentState> state;
  if (!agent.empty()) {
    if (auto dir = agentDir(agent)) state = readState(*dir);
  }
  if (id.empty() && !agent.empty()) {
    if (!state || state->sessionId.empty()) return res;
    id = state->sessionId;
  }
  auto path = chatFile(id, err);
  if (!path) return std::nullopt;
  int64_t cutoff = -1;
  if (state) {
    if (state->since == 0) return res;
    cutoff = state->since;
  }
  LineReader r(*path, 1 << 20, 0);
  if (!r.ok()) {
    err = std::strerror(r.error());
    return std::nullopt;
  }
  std::deque<ChatMessageRec> msgs;
  std::string line;
  size_t raw;
  while (r.next(line, raw)) {
    ChatLine l;
    if (!parseChatLine(line, l)) continue;
    if (!l.ordinary()) continue;
    int64_t at = parseRfc3339(l.timestamp).value_or(0);
    if (cutoff >= 0 && at >= cutoff) break;
    std::string text = chatText(l.message);
    if (l.type == "user" && machineText(text)) continue;
    if (text.empty()) continue;
    if (runeCount(text) > 20000) text = firstRunes(text, 20000) + "\n\u2026";
    msgs.push_back({l.type, std::move(text), at});
    if (static_cast<int>(msgs.size()) > limit) {
      msgs.pop_front();
      res.truncated = true;
    }
  }
  res.messages.assign(msgs.begin(), msgs.end());
  return res;
}

std::string chatModel(const std::string& idIn, const std::string& agent) {
  std::string id = idIn;
  if (id.empty() && !agent.empty()) {
    if (auto dir = agentDir(agent))
      if (auto st = readState(*dir)) id = st->sessionId;
  }
  std::string err;
  auto path = chatFile(id, err);
  if (!path) return "";
  return chatModelOfLog(*path);
}

std::string findInChat(const std::string& path, const std::string& needle) {
  LineReader r(path, 64 * 1024, 8 * 1024 * 1024);
  std::string line;
  size_t raw;
  while (r.next(line, raw)) {
    if (lowerText(line).find(needle) == std::string::npos) continue;
    ChatLine l;
    if (!parseChatLine(line, l)) continue;
    if ((l.type != "user" && l.type != "assistant") || l.isSidechain || l.isMeta) continue;
    std::string text = chatText(l.message);
    if (machineText(text)) continue;
    std::string lower = lowerText(text);
    size_t hit = lower.find(needle);
    if (hit == std::string::npos) continue;
    size_t start = hit >= 60 ? hit - 60 : 0;
    size_t end = hit + needle.size() + 80;
    start = std::min(start, text.size());
    end = std::min(end, text.size());
    auto isCont = [&](size_t i) { return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    while (start > 0 && isCont(start)) --start;
    while (end < text.size() && isCont(end)) ++end;
    std::string snippet = joinFields(plainText(std::string_view(text).substr(start, end - start)));
    if (start > 0) snippet = "\u2026" + snippet;
    if (end < text.size()) snippet += "\u2026";
    return snippet;
  }
  return "";
}

std::vector<ChatMatchRec> searchChats(const std::string& query, size_t atMost) {
  std::vector<ChatMatchRec> out;
  std::string needle = lowerText(trimSpace(query));
  if (runeCount(needle) < 2 || needle.size() > 200) return out;
  std::vector<LogEntry> logs = findLogs("", true);
  if (logs.size() > 600) logs.resize(600);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  for (const auto& e : logs) {
    if (out.size() >= atMost || std::chrono::steady_clock::now() > deadline) break;
    std::string snippet = findInChat(e.path, needle);
    if (snippet.empty()) continue;
    ChatHead h = chatHead(e.path);
    ChatTail t = chatTail(e.path, sizeOf(e.path));
    out.push_back({baseId(e.path), h.folder, h.first, t.name, snippet, e.mod});
  }
  return out;
}

std::optional<std::string> renameChat(const std::string& id, const std::string& titleIn) {
  std::string err;
  auto path = chatFile(id, err);
  if (!path) return err;
  std::string title = trimSpace(titleIn);
  size_t n = runeCount(title);
  if (n < 1 || n > 120 || title.find_first_of(std::string("\n\r\t\0", 4)) != std::string::npos)
    return std::string("a name needs 1 to 120 characters on one line");
  Json line;
  line["customTitle"] = title;
  line["sessionId"] = id;
  line["type"] = "custom-title";
  std::string text = encode(line, true) + "\n";
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::string(std::strerror(errno));
  ssize_t w = ::write(fd, text.data(), text.size());
  int e = errno;
  ::close(fd);
  if (w != static_cast<ssize_t>(text.size())) return std::string(w < 0 ? std::strerror(e) : "short write");
  return std::nullopt;
}

std::optional<std::string> trashChat(const std::string& id) {
  std::string err;
  auto path = chatFile(id, err);
  if (!path) return err;
  std::string root = agentsRoot();
  for (const auto& name : listDir(root)) {
    auto st = readState(joinPath(root, name));
    if (!st || st->sessionId != id) continue;
    if (st->status != "exited" && agentRunning(*st)) return std::string("this chat is running; stop it first");
  }
  std::string trash = joinPath(vlhostDir(), "trash");
  if (!makeDirs(trash)) return std::string(std::strerror(errno));
  int64_t now = nowUnix();
  for (const auto& name : listDir(trash)) {
    std::string p = joinPath(trash, name);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (now - st.st_mtim.tv_sec > kTrashMaxAge) {
      if (S_ISDIR(st.st_mode))
        ::rmdir(p.c_str());
      else
        ::unlink(p.c_str());
    }
  }
  // <project folder>__<id>.jsonl; a taken name gets -2, -3 … so no deleted log is lost
  std::string dir = path->substr(0, path->rfind('/'));
  std::string project = dir.substr(dir.rfind('/') + 1);
  std::string base = joinPath(trash, project + "__" + id);
  std::string target = base + ".jsonl";
  struct stat st;
  for (int k = 2; ::lstat(target.c_str(), &st) == 0; ++k) target = base + "-" + std::to_string(k) + ".jsonl";
  if (::rename(path->c_str(), target.c_str()) != 0) return std::string(std::strerror(errno));
  ::utimensat(AT_FDCWD, target.c_str(), nullptr, 0);
  return std::nullopt;
}

namespace {

struct ChatsFlags {
  std::string dir, id, agent;
  int64_t limit = 0;
  std::string mode, args, env, title, q;
};

ChatsFlags parseChatsFlags(const std::string&, const Args& rest) {
  FlagSet fs("chats");
  std::string* dir = fs.stringFlag("dir", "", "project folder");
  std::string* id = fs.stringFlag("id", "", "conversation id");
  std::string* agent = fs.stringFlag("agent", "", "agent id");
  int64_t* limit = fs.intFlag("limit", 0, "how many");
  std::string* mode = fs.stringFlag("mode", "", "permission mode");
  std::string* extra = fs.stringFlag("args", "", "extra agent options");
  std::string* env = fs.stringFlag("env", "", "extra variables");
  std::string* title = fs.stringFlag("title", "", "new name");
  std::string* q = fs.stringFlag("q", "", "search text");
  if (auto complaint = fs.parse(rest)) die("usage", *complaint);
  return {*dir, *id, *agent, *limit, *mode, *extra, *env, *title, *q};
}

int chatsList(const ChatsFlags& f) {
  int n = (f.limit >= 1 && f.limit <= 500) ? static_cast<int>(f.limit) : 100;
  Json list = Json::array();
  for (const auto& c : listChats(f.dir, n)) list.push_back(infoToJson(c));
  out(Json(Map{{"chats", list}, {"ok", true}}));
  return 0;
}

int chatsRead(const ChatsFlags& f) {
  int n = (f.limit >= 1 && f.limit <= 400) ? static_cast<int>(f.limit) : 80;
  std::string err;
  auto res = readChat(f.id, f.agent, n, err);
  if (!res) die("chat", err);
  Json msgs = Json::array();
  for (const auto& m : res->messages) {
    Json j;
    j["role"] = m.role;
    j["text"] = m.text;
    if (m.at != 0) j["at"] = m.at;
    msgs.push_back(j);
  }
  out(Json(Map{{"messages", msgs}, {"model", chatModel(f.id, f.agent)}, {"ok", true}, {"truncated", res->truncated}}));
  return 0;
}

int chatsSearch(const ChatsFlags& f) {
  Json list = Json::array();
  for (const auto& m : searchChats(f.q, 40)) {
    Json j;
    j["id"] = m.id;
    j["dir"] = m.dir;
    j["title"] = m.title;
    if (!m.name.empty()) j["name"] = m.name;
    j["snippet"] = m.snippet;
    j["updated"] = m.updated;
    list.push_back(j);
  }
  out(Json(Map{{"matches", list}, {"ok", true}}));
  return 0;
}

int chatsRename(const ChatsFlags& f) {
  if (auto e = renameChat(f.id, f.title)) die("chat", *e);
  out(Json(Map{{"ok", true}}));
  return 0;
}

int chatsDelete(const ChatsFlags& f) {
  if (auto e = trashChat(f.id)) die("chat", *e);
  out(Json(Map{{"ok", true}}));
  return 0;
}

int chatsTerminal(const ChatsFlags& f) { return chatTerminal(f.agent, f.id, f.dir, f.mode, f.args, f.env); }
int chatsEndTerminal(const ChatsFlags& f) { return endChatTerminal(f.agent); }

constexpr SubCommand<ChatsFlags> kChatsSubs[] = {
    {"list", chatsList},
    {"read", chatsRead},
    {"search", chatsSearch},
    {"rename", chatsRename},
    {"delete", chatsDelete},
    {"terminal", chatsTerminal},
    {"endterminal", chatsEndTerminal},
};
constexpr Group<ChatsFlags> kChats{"chats", true, parseChatsFlags, nullptr, kChatsSubs};

}  // namespace

int runChats(const Args& args) { return runGroup(kChats, args); }

}  // namespace vlhost

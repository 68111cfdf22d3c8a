#include "chatlog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <re2/re2.h>

#include "file_read.h"
#include "json.h"
#include "linereader.h"
#include "paths.h"
#include "text.h"

namespace vlhost {

namespace {

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

bool takeString(const nlohmann::json& obj, const char* key, std::string& into) {
  const nlohmann::json* v = member(obj, key);
  if (!v) return true;
  if (!v->is_string()) return false;
  into = v->get<std::string>();
  return true;
}

bool takeBool(const nlohmann::json& obj, const char* key, bool& into) {
  const nlohmann::json* v = member(obj, key);
  if (!v) return true;
  if (!v->is_boolean()) return false;
  into = v->get<bool>();
  return true;
}

// The last `most` bytes of the first `size` bytes of an open file (fewer when it
// reads short); `start` gets the offset they begin at.
std::string readTail(int fd, int64_t size, int64_t most, int64_t& start) {
  start = std::max<int64_t>(0, size - most);
  std::string buf(static_cast<size_t>(size - start), '\0');
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(buf.size())) {
    ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, start + got);
    if (n <= 0) break;
    got += n;
  }
  buf.resize(got);
  return buf;
}

char32_t lowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if ((r >= 0xC0 && r <= 0xDE && r != 0xD7)) return r + 32;
  if (r >= 0x100 && r <= 0x137) return (r % 2 == 0) ? r + 1 : r;
  if (r == 0x130) return 'i';
  if (r >= 0x139 && r <= 0x148) return (r % 2 == 1) ? r + 1 : r;
  if (r >= 0x14A && r <= 0x177) return (r % 2 == 0) ? r + 1 : r;
  if (r == 0x178) return 0xFF;
  if (r >= 0x179 && r <= 0x17E) return (r % 2 == 1) ? r + 1 : r;
  if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;
  if (r >= 0x410 && r <= 0x42F) return r + 32;
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  return r;
}

}  // namespace

std::string trimSpace(std::string_view s) {
  size_t b = std::string_view::npos, e = 0;
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (!isSpaceRune(r.cp)) {
      if (b == std::string_view::npos) b = i;
      e = i + r.len;
    }
    i += r.len;
  }
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, e - b));
}

namespace {

bool isIdChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string validUtf8(std::string_view s) {
  if (utf8Valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.cp < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(i, r.len));
    i += r.len;
  }
  return out;
}

std::string lowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
      ++i;
      continue;
    }
    Rune r = decodeRune(s, i);
    if (r.cp < 0) {
      out += static_cast<char>(c);  // keep stray bytes as they are
    } else {
      appendUTF8(out, lowerRune(static_cast<char32_t>(r.cp)));
    }
    i += r.len;
  }
  return out;
}

std::string joinFields(std::string_view s) {
  std::string out;
  bool inWord = false, any = false;
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (isSpaceRune(r.cp)) {
      inWord = false;
    } else {
      if (!inWord && any) out += ' ';
      out.append(s.substr(i, r.len));
      inWord = any = true;
    }
    i += r.len;
  }
  return out;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += decodeRune(s, i).len;
  return n;
}

std::string firstRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += decodeRune(s, i).len;
  return validUtf8(s.substr(0, i));
}

std::optional<int64_t> parseRfc3339(std::string_view s) {
  auto digits = [&](size_t pos, size_t n, int& v) {
    if (pos + n > s.size()) return false;
    v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  if (!digits(0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, M) || s[7] != '-' || !digits(8, 2, D) ||
      s[10] != 'T' || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, m) || s[16] != ':' || !digits(17, 2, sec))
    return std::nullopt;
  size_t p = 19;
  if (p < s.size() && s[p] == '.') {
    ++p;
    size_t start = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    if (p == start) return std::nullopt;
  }
  int offset = 0;
  if (p < s.size() && s[p] == 'Z') {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int oh, om;
    if (!digits(p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' || !digits(p + 4, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
  if (M < 1 || M > 12 || D < 1 || D > mdays[M - 1] + ((M == 2 && leap) ? 1 : 0) || h > 23 || m > 59 || sec > 59)
    return std::nullopt;
  // days from the civil date (proleptic Gregorian)
  int y = Y - (M <= 2 ? 1 : 0);
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  return days * 86400 + h * 3600 + m * 60 + sec - offset;
}

bool ChatLine::ordinary() const {
  return (type == "user" || type == "assistant") && !isSidechain && !isMeta && !isSummary;
}

bool parseChatLine(std::string_view line, ChatLine& out) {
  nlohmann::json j = parseJson<nlohmann::json>(validUtf8(line));
  if (j.is_discarded() || !j.is_object()) return false;
  ChatLine l;
  if (!takeString(j, "type", l.type) || !takeString(j, "cwd", l.cwd) || !takeBool(j, "isSidechain", l.isSidechain) ||
      !takeBool(j, "isMeta", l.isMeta) || !takeBool(j, "isCompactSummary", l.isSummary) ||
      !takeString(j, "timestamp", l.timestamp) || !takeString(j, "customTitle", l.customTitle) ||
      !takeString(j, "aiTitle", l.aiTitle))
    return false;
  auto it = j.find("message");
  if (it != j.end()) l.message = std::move(*it);
  out = std::move(l);
  return true;
}

std::string chatsRoot() { return joinPath(joinPath(homeDir(), ".claude"), "projects"); }

std::string projectKey(std::string_view dir) {
  std::string out;
  for (size_t i = 0; i < dir.size();) {
    unsigned char c = dir[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
      ++i;
    } else {
      out += '-';
      i += decodeRune(dir, i).len;
    }
  }
  return out;
}

bool validChatId(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), isIdChar);
}

std::optional<std::string> chatFile(const std::string& id, std::string& err) {
  if (!validChatId(id)) {
    err = "invalid chat id";
    return std::nullopt;
  }
  std::string root = chatsRoot();
  for (const auto& dir : listDir(root)) {
    std::string p = joinPath(joinPath(root, dir), id + ".jsonl");
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) return p;
  }
  err = "that conversation is not on this host";
  return std::nullopt;
}

std::string chatText(const nlohmann::json& message) {
  if (!message.is_object()) return "";
  auto it = message.find("content");
  if (it == message.end()) return "";
  const nlohmann::json& content = *it;
  if (content.is_string()) return trimSpace(content.get<std::string>());
  if (!content.is_array()) return "";
  std::string out;
  bool first = true;
  for (const auto& block : content) {
    if (block.is_null()) continue;
    if (!block.is_object()) return "";
    std::string type, text;
    if (!takeString(block, "type", type) || !takeString(block, "text", text)) return "";
    if (type != "text") continue;
    std::string t = trimSpace(text);
    if (t.empty()) continue;
    if (!first) out += "\n\n";
    out += t;
    first = false;
  }
  return out;
}

bool machineText(std::string_view t) {
  static constexpr std::string_view prefixes[] = {
      "<", "Caveat:", "[Request interrupted", "This session is being continued from a previous conversation"};
  if (t.empty()) return true;
  for (auto p : prefixes)
    if (t.substr(0, p.size()) == p) return true;
  return false;
}

std::string chatTitle(std::string_view text) {
  std::string joined = joinFields(text);
  if (runeCount(joined) <= 90) return validUtf8(joined);
  return firstRunes(joined, 90) + "\u2026";
}

std::string plainText(std::string_view text) {
  static const RE2 links(R"(!?\[([^\]]*)\]\([^)]*\))");
  static const RE2 prefixes(R"((?m)^\s*(#{1,6}\s+|[-*+]\s+|>\s*|\d+\.\s+))");
  static const RE2 marks(R"((\*\*|__|`+|~~))");
  std::string s = validUtf8(text);
  RE2::GlobalReplace(&s, links, R"(\1)");
  RE2::GlobalReplace(&s, prefixes, "");
  RE2::GlobalReplace(&s, marks, "");
  return s;
}

ChatHead chatHead(const std::string& path) {
  ChatHead h;
  LineReader r(path, 1 << 20, 0);
  if (!r.ok()) return h;
  std::string line;
  int lines = 0;
  uint64_t bytes = 0;
  bool custom = false;
  while (lines < 400 && bytes < (4u << 20)) {
    size_t raw;
    if (!r.next(line, raw)) break;
    ++lines;
    bytes += raw;
    // Most lines carry nothing we still need; skip parsing those.
    bool wantFolder = h.folder.empty();
    bool wantFirst = h.first.empty();
    bool maybeTitle = line.find("title") != std::string::npos;
    if (!wantFolder && !maybeTitle && !(wantFirst && line.find("user") != std::string::npos)) continue;
    ChatLine l;
    if (!parseChatLine(line, l)) continue;
    if (h.folder.empty() && !l.cwd.empty()) h.folder = l.cwd;
    if (l.type == "custom-title" && !l.customTitle.empty()) {
      h.title = l.customTitle;
      custom = true;
    } else if (l.type == "ai-title" && !l.aiTitle.empty() && h.title.empty()) {
      h.title = l.aiTitle;
    }
    if (h.first.empty() && l.type == "user" && l.ordinary()) {
      std::string t = chatText(l.message);
      if (!machineText(t)) h.first = chatTitle(t);
    }
    // An AI title can still give way to a custom title further down the head.
    if (!h.folder.empty() && !h.first.empty() && custom) break;
  }
  return h;
}

ChatTail chatTail(const std::string& path, int64_t size) {
  ChatTail t;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return t;
  int64_t start = 0;
  std::string buf = readTail(fd, size, 131072, start);
  ::close(fd);
  std::string customTitle, aiTitle;
  size_t pos = 0;
  bool first = true;
  while (pos <= buf.size()) {
    size_t nl = buf.find('\n', pos);
    size_t end = nl == std::string::npos ? buf.size() : nl;
    std::string_view piece(buf.data() + pos, end - pos);
    bool drop = first && start > 0;
    first = false;
    pos = end + 1;
    if (!drop && piece.find("\"type\":\"") != std::string_view::npos) {
      ChatLine l;
      if (parseChatLine(piece, l)) {
        if (l.type == "custom-title" && !l.customTitle.empty()) {
          customTitle = l.customTitle;
        } else if (l.type == "ai-title" && !l.aiTitle.empty()) {
          aiTitle = l.aiTitle;
        } else if (l.ordinary()) {
          std::string text = chatText(l.message);
          if (!machineText(text)) {
            t.last = chatTitle(plainText(text));
            t.mine = l.type == "user";
          }
        }
      }
    }
    if (nl == std::string::npos) break;
  }
  t.name = chatTitle(!customTitle.empty() ? customTitle : aiTitle);
  return t;
}

std::string chatModelOfLog(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return "";
  }
  int64_t start = 0;
  std::string buf = readTail(fd, st.st_size, 262144, start);
  ::close(fd);
  // raw bytes: match in Latin-1 so that stray bytes never stop the scan
  static const RE2 re(R"re("model":"(claude-[A-Za-z0-9.\-\[\]]{1,60})")re", RE2::Latin1);
  re2::StringPiece in(buf);
  std::string m, last;
  while (RE2::FindAndConsume(&in, re, &m)) last = m;
  return last;
}

}  // namespace vlhost

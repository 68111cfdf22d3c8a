/*
 * Builds the JSON texts that go back over the C boundary. A Reply starts with its "ok" member,
 * collects further ones through add(), and json() writes them sorted by key, each through the
 * writer for its type; release() then copies the result into a malloc'd buffer the caller owns.
 * Strings, keys included, pass through writeJsonString, which classifies bytes with the kClass
 * table and copies, escapes or replaces them.
 */
#include "reply.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace vl::cabi {

namespace {

// 0: copied as is; 1: ASCII that needs an escape; 2: start of a multi-byte sequence (or invalid).
constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at p (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when it is invalid.
size_t validSequence(const unsigned char* p, size_t avail) {
  unsigned char c = p[0];
  // The bound is tested before the read, so a sequence cut off by the end of the text counts as
  // invalid and nothing past it is touched.
  auto cont = [&](size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  // Starts at C2 because C0 and C1 could only begin overlong forms.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

void writeEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(e, 6);
    }
  }
}

void writeInt(std::string& out, int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters; to_chars adds no NUL, so r.ptr
  // marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void writeKey(std::string& out, std::string_view k) {
  writeJsonString(out, k);
  out += ':';
}

void writeHostKey(std::string& out, const HostKeyInfo& h) {
  out += '{';
  writeKey(out, "type");
  writeJsonString(out, h.type);
  out += ',';
  writeKey(out, "fingerprint");
  writeJsonString(out, h.fingerprint);
  out += ',';
  writeKey(out, "key");
  writeJsonString(out, h.key);
  out += ',';
  writeKey(out, "pinned");
  out += h.pinned ? "true" : "false";
  out += '}';
}

void writeTailnetStatus(std::string& out, const TailnetStatus& s) {
  out += '{';
  writeKey(out, "running");
  out += s.running ? "true" : "false";
  out += ',';
  writeKey(out, "state");
  writeJsonString(out, s.state);
  // authURL and ips are left out when empty, while running and state are always written.
  if (!s.authURL.empty()) {
    out += ',';
    writeKey(out, "authURL");
    writeJsonString(out, s.authURL);
  }
  if (!s.ips.empty()) {
    out += ',';
    writeKey(out, "ips");
    out += '[';
    for (size_t i = 0; i < s.ips.size(); ++i) {
      if (i) out += ',';
      writeJsonString(out, s.ips[i]);
    }
    out += ']';
  }
  out += '}';
}

size_t estimate(const Reply::Value& v) {
  // Only a reserve hint: 1600 bytes give 1600 + 100 + 8 = 1708. Heavier escaping merely makes the
  // string grow.
  if (auto s = std::get_if<std::string>(&v)) return s->size() + s->size() / 16 + 8;
  return 160;
}

}  // namespace

void writeJsonString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out += '"';
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (run < n && kClass[p[run]] == 0) ++run;
    if (run > i) out.append(s.data() + i, run - i);
    i = run;
    if (i >= n) break;
    unsigned char c = p[i];
    if (kClass[c] == 1) {
      writeEscape(out, c);
      ++i;
      continue;
    }
    size_t len = validSequence(p + i, n - i);
    if (len == 0) {
      // One replacement per bad byte, not per sequence: E2 82 followed by "x" gives two, then "x".
      out += kReplacement;
      ++i;
    } else if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
  out += '"';
}

Reply::Reply(bool ok) { members_.emplace_back("ok", ok); }

Reply Reply::failure(std::string_view code, std::string_view error) {
  Reply r(false);
  r.add("code", std::string(code));
  r.add("error", std::string(error));
  return r;
}

Reply& Reply::add(std::string key, Value v) {
  // The search includes "ok", so adding that key again would change the outcome set by the
  // constructor.
  for (auto& m : members_)
    if (m.first == key) {  // a member set twice keeps its last value
      m.second = std::move(v);
      return *this;
    }
  members_.emplace_back(std::move(key), std::move(v));
  return *this;
}

std::string Reply::json() const {
  // Pointers are sorted so the method stays const and no value is copied; a failed connect comes
  // out as code, error, hostKey, ok.
  std::vector<const std::pair<std::string, Value>*> order;
  size_t size = 2;
  for (auto& m : members_) {
    order.push_back(&m);
    size += m.first.size() + 4 + estimate(m.second);
  }
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp-like).
  std::sort(order.begin(), order.end(), [](auto a, auto b) { return a->first < b->first; });
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (auto* m : order) {
    if (!first) out += ',';
    first = false;
    writeKey(out, m->first);
    // The last branch takes whatever is left, here only TailnetStatus, so a new alternative in
    // Value needs a branch of its own before it.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, bool>)
            out += v ? "true" : "false";
          else if constexpr (std::is_same_v<T, int64_t>)
            writeInt(out, v);
          else if constexpr (std::is_same_v<T, std::string>)
            writeJsonString(out, v);
          else if constexpr (std::is_same_v<T, HostKeyInfo>)
            writeHostKey(out, v);
          else
            writeTailnetStatus(out, v);
        },
        m->second);
  }
  out += '}';
  return out;
}

char* heapText(std::string_view s) {
  // malloc because vl_free calls std::free; the extra byte holds the terminator.
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) return nullptr;
  // data() of an empty view may be null, which memcpy must not be given.
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

char* Reply::release() const {
  try {
    return heapText(json());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace vl::cabi

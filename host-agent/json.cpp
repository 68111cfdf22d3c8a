// The JSON writer in the exact byte form of our peers (the app compares bytes).
#include <charconv>
#include <cmath>

#include "json.h"
#include "text.h"

namespace vlhost {

namespace {

constexpr char kHex[] = "0123456789abcdef";
// Marks a binary value made by rawJson.
constexpr std::uint8_t kRawSubtype = 0x52;

// Bytes that need no escape are copied in runs: `start` marks the first byte not yet written while
// `i` runs ahead. Each escape first flushes the run from `start` to `i`, then moves `start` past
// the character it replaced; leaving out either step would lose or repeat text.
void appendString(std::string& o, std::string_view s, bool escapeHTML) {
  o += '"';
  size_t start = 0, i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      bool safe = c >= 0x20 && c != '"' && c != '\\' && !(escapeHTML && (c == '<' || c == '>' || c == '&'));
      if (safe) {
        ++i;
        continue;
      }
      o.append(s.substr(start, i - start));
      switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\b': o += "\\b"; break;
        case '\f': o += "\\f"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        default:
          o += "\\u00";
          o += kHex[c >> 4];
          o += kHex[c & 15];
      }
      start = ++i;
      continue;
    }
    Rune r = decodeRune(s, i);
    // A negative code point means invalid UTF-8. Other characters from 0x80 up stay in the pending
    // run and are copied as they are.
    if (r.cp < 0 || r.cp == 0x2028 || r.cp == 0x2029) {
      o.append(s.substr(start, i - start));
      o += r.cp < 0 ? "\\ufffd" : (r.cp == 0x2028 ? "\\u2028" : "\\u2029");
      i += r.len;
      start = i;
      continue;
    }
    i += r.len;
  }
  o.append(s.substr(start));
  o += '"';
}

void appendFloat(std::string& o, double f) {
  if (!std::isfinite(f)) {  // not representable in JSON
    o += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(f);
  // Plain digits from 1e-6 up to, but not including, 1e21, and an exponent outside that range.
  // Zero is taken out first, or it would be written as 0e+00. Without a precision, std::to_chars
  // gives the shortest digits that read back as the same double.
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, f, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string t(buf, res.ptr);
  if (sci) {  // e-07 -> e-7, as the peers write it
    size_t n = t.size();
    // 1e-07 loses its padding zero and becomes 1e-7; 1e-10 has a 1 in that place and stays, as
    // does a positive exponent such as 1e+21.
    if (n >= 4 && t[n - 4] == 'e' && t[n - 3] == '-' && t[n - 2] == '0') t.erase(n - 2, 1);
  }
  o += t;
}

// Compacts a JSON text: white space outside strings dropped, the escapes of the
// string writer applied to <, >, & (when asked) and U+2028/U+2029.
void appendCompact(std::string& o, std::string_view s, bool escapeHTML) {
  bool inStr = false, esc = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!inStr && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
    // In valid JSON these characters occur only inside strings, so inStr need not be asked;
    // appendValue calls this only for text that parses.
    if (escapeHTML && (c == '<' || c == '>' || c == '&')) {
      o += "\\u00";
      o += kHex[static_cast<unsigned char>(c) >> 4];
      o += kHex[c & 15];
      continue;
    }
    if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      o += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      esc = false;
      continue;
    }
    o += c;
    if (inStr) {
      // The character after a backslash is taken as plain, so an escaped quote does not end the
      // string and the spaces after it are kept.
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') inStr = false;
    } else if (c == '"') {
      inStr = true;
    }
  }
}

// `depth`: the arrays and objects around v.
void appendValue(std::string& o, const Json& v, bool escapeHTML, size_t depth) {
  // The outermost container has depth 0, so with a limit of 128 those at depths 0 to 127 are
  // written and one at 128 becomes null. Scalars are not limited, since they do not recurse.
  if ((v.is_array() || v.is_object()) && depth >= kMaxOwnJsonDepth) {
    o += "null";  // past every limit our readers let through: never recursed into
    return;
  }
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      o += "null";
      break;
    case Json::value_t::boolean:
      o += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      o += std::to_string(v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      o += std::to_string(v.get<uint64_t>());
      break;
    case Json::value_t::number_float:
      appendFloat(o, v.get<double>());
      break;
    case Json::value_t::string:
      appendString(o, v.get_ref<const std::string&>(), escapeHTML);
      break;
    case Json::value_t::array: {
      o += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) o += ',';
        first = false;
        appendValue(o, e, escapeHTML, depth + 1);
      }
      o += ']';
      break;
    }
    case Json::value_t::object: {
      o += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) o += ',';
        first = false;
        appendString(o, k, escapeHTML);
        o += ':';
        appendValue(o, e, escapeHTML, depth + 1);
      }
      o += '}';
      break;
    }
    case Json::value_t::binary: {
      const auto& bin = v.get_binary();
      std::string_view text(reinterpret_cast<const char*>(bin.data()), bin.size());
      // The text is checked here, at writing time, because rawJson takes any bytes. Binary values
      // without our subtype become null too.
      if (bin.has_subtype() && bin.subtype() == kRawSubtype && nlohmann::json::accept(text))
        appendCompact(o, text, escapeHTML);
      else
        o += "null";
      break;
    }
  }
}

}  // namespace

std::string encode(const Json& v, bool escapeHTML) {
  std::string o;
  appendValue(o, v, escapeHTML, 0);
  return o;
}

bool jsonDepthWithin(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inStr = false, esc = false;
  for (char c : text) {
    if (inStr) {
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') inStr = false;
    } else if (c == '"') {
      inStr = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 64, the 64th open bracket passes and the 65th ends the scan at once.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is ignored; otherwise the unsigned counter would wrap
      // and the next text would be misjudged.
      --depth;
    }
  }
  return true;
}

Json rawJson(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawSubtype);
}

}  // namespace vlhost

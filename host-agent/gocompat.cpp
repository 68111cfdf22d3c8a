// The byte forms our peers use: their JSON writer, their %q quoting, their flag
// parser's rules and messages. Kept exact because the app compares bytes.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "common.h"

namespace vlhost {

namespace {

constexpr char kHex[] = "0123456789abcdef";
// Marks a binary value made by rawJson.
constexpr std::uint8_t kRawSubtype = 0x52;

// Code points that %q escapes although they are valid: controls, the separator
// and format characters, private use and non-characters. (Unassigned code points
// are printed as they are.)
bool isPrintable(int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD || r == 0x061C || r == 0x06DD || r == 0x070F || r == 0x1680 || r == 0x180E) return false;
  if (r >= 0x0600 && r <= 0x0605) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xD800 && r <= 0xF8FF) return false;  // surrogates and private use
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;       // U+xxFFFE, U+xxFFFF
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r == 0x110BD || (r >= 0x1D173 && r <= 0x1D17A)) return false;
  if (r == 0xE0001 || (r >= 0xE0020 && r <= 0xE007F)) return false;
  if (r >= 0xF0000) return false;
  return true;
}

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
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, f, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string t(buf, res.ptr);
  if (sci) {  // e-07 -> e-7, as the peers write it
    size_t n = t.size();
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
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Json rawJson(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawSubtype);
}

std::string quote(std::string_view s) {
  std::string q = "\"";
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.cp < 0) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      q += "\\x";
      q += kHex[c >> 4];
      q += kHex[c & 15];
      i += 1;
      continue;
    }
    int32_t c = r.cp;
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (isPrintable(c)) {
      q.append(s.substr(i, r.len));
    } else {
      switch (c) {
        case '\a': q += "\\a"; break;
        case '\b': q += "\\b"; break;
        case '\f': q += "\\f"; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        case '\t': q += "\\t"; break;
        case '\v': q += "\\v"; break;
        default:
          if (c < ' ' || c == 0x7F) {
            q += "\\x";
            q += kHex[(c >> 4) & 15];
            q += kHex[c & 15];
          } else {
            int digits = c < 0x10000 ? 4 : 8;
            q += c < 0x10000 ? "\\u" : "\\U";
            for (int k = digits - 1; k >= 0; --k) q += kHex[(c >> (4 * k)) & 15];
          }
      }
    }
    i += r.len;
  }
  return q + "\"";
}

std::string errText(int err) {
  std::string t = std::strerror(err);
  if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z' && !(t.size() > 1 && t[1] >= 'A' && t[1] <= 'Z'))
    t[0] = static_cast<char>(t[0] - 'A' + 'a');
  return t;
}

std::string pathError(std::string_view op, std::string_view path, int err) {
  std::string t(op);
  t += ' ';
  t += path;
  t += ": ";
  t += errText(err);
  return t;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    Rune r = decodeRune(s, b);
    if (r.cp < 0 || !isSpaceRune(r.cp)) break;
    b += r.len;
  }
  while (e > b) {
    // step back to the start of the last sequence
    size_t k = e - 1;
    while (k > b && e - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    Rune r = decodeRune(s, k);
    if (r.cp < 0 || k + r.len != e || !isSpaceRune(r.cp)) break;
    e = k;
  }
  return std::string(s.substr(b, e - b));
}

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    Rune r = decodeRune(s, i);
    bool space = r.cp >= 0 && isSpaceRune(r.cp);
    if (space && start != std::string_view::npos) {
      out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += r.len;
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

std::string sanitizeUTF8(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  bool inBad = false;
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.cp < 0) {
      if (!inBad) o += '?';
      inBad = true;
      ++i;
      continue;
    }
    inBad = false;
    o.append(s.substr(i, r.len));
    i += r.len;
  }
  return o;
}

// ---- flags ------------------------------------------------------------------------

namespace {

enum class Kind { String, Bool, Int };

bool parseBool(const std::string& s, bool& v) {
  static const char* t[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* f[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto x : t)
    if (s == x) return v = true, true;
  for (auto x : f)
    if (s == x) return v = false, true;
  return false;
}

char lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores only between digits (or right after a base prefix).
bool underscoreOK(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Integers as the peers' parser reads them (base from the prefix: 0x, 0o, 0b, 0).
// Empty text on success, else "parse error" or "value out of range".
std::string parseInt(const std::string& s0, int64_t& out) {
  std::string_view s = s0;
  if (s.empty()) return "parse error";
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return "parse error";
  }
  int base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') base = 2, s.remove_prefix(2);
    else if (s.size() >= 3 && lower(s[1]) == 'o') base = 8, s.remove_prefix(2);
    else if (s.size() >= 3 && lower(s[1]) == 'x') base = 16, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  uint64_t n = 0;
  bool underscores = false, range = false;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (lower(c) >= 'a' && lower(c) <= 'z') d = lower(c) - 'a' + 10;
    else return "parse error";
    if (d >= base) return "parse error";
    if (range) continue;
    if (n > (UINT64_MAX - d) / base) range = true;
    else n = n * base + d;
  }
  if (underscores && !underscoreOK(s0)) return "parse error";
  if (range) return "value out of range";
  const uint64_t cutoff = uint64_t(1) << 63;
  if (!neg && n >= cutoff) return "value out of range";
  if (neg && n > cutoff) return "value out of range";
  out = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return "";
}

}  // namespace

struct FlagSet::Flag {
  Flag(std::string n, std::string u, std::string d, Kind k)
      : name(std::move(n)), usage(std::move(u)), def(std::move(d)), kind(k) {}
  std::string name, usage, def;
  Kind kind;
  std::string s;
  bool b = false;
  int64_t i = 0;
};

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}
FlagSet::~FlagSet() = default;

FlagSet::Flag* FlagSet::find(const std::string& name) const {
  for (const auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

std::string* FlagSet::stringFlag(const std::string& name, const std::string& def, const std::string& usage) {
  auto f = std::make_unique<Flag>(name, usage, def, Kind::String);
  f->s = def;
  flags_.push_back(std::move(f));
  return &flags_.back()->s;
}

bool* FlagSet::boolFlag(const std::string& name, bool def, const std::string& usage) {
  auto f = std::make_unique<Flag>(name, usage, def ? "true" : "false", Kind::Bool);
  f->b = def;
  flags_.push_back(std::move(f));
  return &flags_.back()->b;
}

int64_t* FlagSet::intFlag(const std::string& name, int64_t def, const std::string& usage) {
  auto f = std::make_unique<Flag>(name, usage, std::to_string(def), Kind::Int);
  f->i = def;
  flags_.push_back(std::move(f));
  return &flags_.back()->i;
}

std::optional<std::string> FlagSet::parse(const std::vector<std::string>& args) {
  rest_.clear();
  size_t k = 0;
  for (; k < args.size(); ++k) {
    const std::string& s = args[k];
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the flags and is consumed
        ++k;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return "bad flag syntax: " + s;
    std::string value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    Flag* f = find(name);
    if (!f) {
      if (name == "help" || name == "h") return std::string("flag: help requested");
      return "flag provided but not defined: -" + name;
    }
    if (f->kind == Kind::Bool) {
      if (hasValue) {
        if (!parseBool(value, f->b)) return "invalid boolean value " + quote(value) + " for -" + name + ": parse error";
      } else {
        f->b = true;
      }
    } else {
      if (!hasValue && k + 1 < args.size()) {
        value = args[++k];
        hasValue = true;
      }
      if (!hasValue) return "flag needs an argument: -" + name;
      if (f->kind == Kind::String) {
        f->s = value;
      } else if (std::string e = parseInt(value, f->i); !e.empty()) {
        return "invalid value " + quote(value) + " for flag -" + name + ": " + e;
      }
    }
    if (std::find(set_.begin(), set_.end(), name) == set_.end()) set_.push_back(name);
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(k), args.end());
  return std::nullopt;
}

void FlagSet::parseOrExit(const std::vector<std::string>& args) {
  auto err = parse(args);
  if (!err) return;
  bool help = *err == "flag: help requested";
  std::string text = help ? usageText() : *err + "\n" + usageText();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  std::exit(help ? 0 : 2);
}

bool FlagSet::isSet(const std::string& name) const {
  return std::find(set_.begin(), set_.end(), name) != set_.end();
}

const std::vector<std::string>& FlagSet::rest() const { return rest_; }

std::string FlagSet::usageText() const {
  std::string t = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(f.get());
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    // a `word` in back quotes names the value; otherwise the kind does
    std::string usage = f->usage, valueName;
    size_t a = usage.find('`');
    size_t b = a == std::string::npos ? a : usage.find('`', a + 1);
    if (b != std::string::npos) {
      valueName = usage.substr(a + 1, b - a - 1);
      usage = usage.substr(0, a) + valueName + usage.substr(b + 1);
    } else {
      valueName = f->kind == Kind::String ? "string" : f->kind == Kind::Int ? "int" : "";
    }
    if (!valueName.empty()) line += " " + valueName;
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      if (c == '\n') line += "\n    \t";
      else line += c;
    }
    bool zero = f->kind == Kind::String ? f->def.empty() : f->kind == Kind::Int ? f->def == "0" : f->def == "false";
    if (!zero) line += " (default " + (f->kind == Kind::String ? quote(f->def) : f->def) + ")";
    t += line + "\n";
  }
  return t;
}

}  // namespace vlhost

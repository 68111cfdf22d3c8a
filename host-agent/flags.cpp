// The flag parser, with our peers' rules and messages (the app compares the bytes).
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "flags.h"
#include "text.h"

namespace vlhost {

namespace {

// Registers named flags with defaults, then reads the command line into them and can print a usage
// list. Registration hands out a pointer to the flag's value, and parse writes through to the same
// place, so flags must be registered before parse and their values read after it. Parsing stops at
// the first complaint, returned as text, and flags handled before it keep their new values.
// parseOrExit turns a complaint into output and an exit status.
enum class Kind { String, Bool, Int };

// These exact spellings count and no others: "tRUE" or "yes" gives false, and v keeps its value.
bool parseBool(const std::string& s, bool& v) {
  static const char* t[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* f[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto x : t)
    if (s == x) return v = true, true;
  for (auto x : f)
    if (s == x) return v = false, true;
  return false;
}

// Setting this bit lowers ASCII letters. Other characters may change too, but none of them turns
// into a letter, so the letter tests here stay right.
char lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores only between digits (or right after a base prefix).
bool underscoreOK(std::string_view s) {
  // Remembers the kind of the last character: '^' start, '0' digit or prefix, '_' underscore, '!'
  // anything else. "1_000" and "0x_1f" pass; "_1", "1__0" and "1_" do not.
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
    // A prefix needs a digit after it. "0x" alone falls through to base 8, where the x is a parse
    // error; a plain "0" leaves no digits and gives 0.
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
    // Covers letters as well as digits: "08" fails because 8 is no octal digit.
    if (d >= base) return "parse error";
    // Scanning goes on after an overflow, so that a bad character further on is still reported as
    // a parse error.
    if (range) continue;
    // Tests before multiplying, as the product would wrap. In base 10 with n 1844674407370955161,
    // d 5 still fits and gives UINT64_MAX, while d 6 sets range.
    if (n > (UINT64_MAX - d) / base) range = true;
    else n = n * base + d;
  }
  // The whole text is passed, since underscoreOK needs to see the prefix and skips the sign
  // itself.
  if (underscores && !underscoreOK(s0)) return "parse error";
  if (range) return "value out of range";
  const uint64_t cutoff = uint64_t(1) << 63;
  if (!neg && n >= cutoff) return "value out of range";
  // The negative side reaches one further: -9223372036854775808 is allowed, and 0 - n in unsigned
  // arithmetic gives its bit pattern without signed overflow.
  if (neg && n > cutoff) return "value out of range";
  out = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return "";
}

}  // namespace

// The kind decides which of s, b and i is in use; def keeps the default as text for the usage
// list.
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
// Defined here because the header only declares Flag, and destroying the unique_ptrs needs the
// full type.
FlagSet::~FlagSet() = default;

// If a name was registered twice, the first one is found.
FlagSet::Flag* FlagSet::find(const std::string& name) const {
  for (const auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

std::string* FlagSet::stringFlag(const std::string& name, const std::string& def, const std::string& usage) {
  auto f = std::make_unique<Flag>(name, usage, def, Kind::String);
  f->s = def;
  flags_.push_back(std::move(f));
  // The pointer stays good when flags_ grows, since the vector moves the unique_ptrs and not the
  // Flags. It ends with the FlagSet.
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
    // A lone "-" is too short to be a flag, so it ends the flags and stays in rest().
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
    // The first "=" splits: "-a=b=c" sets a to "b=c".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    Flag* f = find(name);
    if (!f) {
      // Reached only when no flag of that name is registered, so a program may define its own -h.
      if (name == "help" || name == "h") return std::string("flag: help requested");
      return "flag provided but not defined: -" + name;
    }
    if (f->kind == Kind::Bool) {
      if (hasValue) {
        if (!parseBool(value, f->b)) return "invalid boolean value " + quote(value) + " for -" + name + ": parse error";
      } else {
        // The next word is not taken as a value: "-b false" sets b to true and leaves "false" in
        // rest().
        f->b = true;
      }
    } else {
      if (!hasValue && k + 1 < args.size()) {
        // The next word is taken even if it starts with a dash, so "-n -5" gives -5. An empty
        // value after "=" counts as given.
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
  // The complaint comes before the list; help prints the list alone.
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
  // Pointers are sorted, so flags_ keeps its order of registration.
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(f.get());
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    // a `word` in back quotes names the value; otherwise the kind does
    std::string usage = f->usage, valueName;
    size_t a = usage.find('`');
    size_t b = a == std::string::npos ? a : usage.find('`', a + 1);
    // A single back quote has no partner, so the text stays as it is and the kind names the value.
    // With a pair, "write to `file`" shows as "write to file", with the value named file.
    if (b != std::string::npos) {
      valueName = usage.substr(a + 1, b - a - 1);
      usage = usage.substr(0, a) + valueName + usage.substr(b + 1);
    } else {
      valueName = f->kind == Kind::String ? "string" : f->kind == Kind::Int ? "int" : "";
    }
    if (!valueName.empty()) line += " " + valueName;
    // Four characters are "  -b", a one-letter flag without a value name; its text fits on the
    // same line. Longer ones put it on the next.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      if (c == '\n') line += "\n    \t";
      else line += c;
    }
    // A default that is empty, 0 or false is left out of the list.
    bool zero = f->kind == Kind::String ? f->def.empty() : f->kind == Kind::Int ? f->def == "0" : f->def == "false";
    if (!zero) line += " (default " + (f->kind == Kind::String ? quote(f->def) : f->def) + ")";
    t += line + "\n";
  }
  return t;
}

}  // namespace vlhost

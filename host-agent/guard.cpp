#include "guard.h"
#include "json.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>

namespace vlhost {

const std::vector<std::string> kRiskyPrefixes = {
    "rm -rf", "rm -fr", "rm -r", "rm -R", "sudo", "su", "dd", "mkfs", "shred",
    "git push --force", "git push -f", "git push --force-with-lease", "git reset --hard", "git clean",
    "git branch -D", "git checkout --", "git restore", "chmod -R", "chown -R", "shutdown", "reboot",
    "systemctl stop", "systemctl disable", "crontab -r", "docker system prune", "docker volume rm",
    "kubectl delete", "terraform destroy"};

namespace {

std::atomic<bool> gGuard{true};

using Words = std::vector<std::string>;

std::vector<std::string> splitParts(std::string_view cmd) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < cmd.size(); ++i) {
    char c = cmd[i];
    bool two = i + 1 < cmd.size() && ((c == '&' && cmd[i + 1] == '&') || (c == '|' && cmd[i + 1] == '|'));
    if (two || c == ';' || c == '|' || c == '\n') {
      parts.push_back(cur);
      cur.clear();
      if (two) ++i;
      continue;
    }
    cur += c;
  }
  parts.push_back(cur);
  return parts;
}

Words splitWords(std::string_view s) {
  Words w;
  std::string cur;
  for (unsigned char c : s) {
    if (std::isspace(c)) {
      if (!cur.empty()) w.push_back(std::move(cur)), cur.clear();
    } else {
      cur += static_cast<char>(c);
    }
  }
  if (!cur.empty()) w.push_back(std::move(cur));
  return w;
}

std::string joinWords(const Words& w, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < w.size(); ++i) {
    if (i > from) s += ' ';
    s += w[i];
  }
  return s;
}

// How a program on the list takes its options, so that a flag counts wherever it
// stands: short options whose value is the next word (or the rest of the word),
// long options whose value may be the next word, and the long names of short flags.
struct Syntax {
  std::string_view valueShort;
  std::vector<std::string_view> valueLong;
  std::vector<std::pair<char, std::string_view>> longOf;
};

const Syntax& syntaxOf(const std::string& program) {
  static const std::map<std::string, Syntax> table = {
      {"rm", {"", {}, {{'r', "recursive"}, {'R', "recursive"}, {'f', "force"}}}},
      {"chmod", {"", {"reference"}, {{'R', "recursive"}}}},
      {"chown", {"", {"reference", "from"}, {{'R', "recursive"}}}},
      {"git",
       {"Cco", {"git-dir", "work-tree", "namespace", "push-option", "repo", "receive-pack", "exec"}, {{'f', "force"}}}},
      {"crontab", {"u", {}, {}}},
      {"systemctl", {"tpHMnos", {"type", "property", "host", "machine", "lines", "output", "signal", "root"}, {}}},
      {"docker", {"Hcl", {"host", "context", "config", "log-level", "tlscacert", "tlscert", "tlskey"}, {}}},
      {"kubectl", {"ns", {"namespace", "context", "cluster", "user", "kubeconfig", "server", "token", "as"}, {}}},
  };
  static const Syntax none;
  auto it = table.find(program);
  return it == table.end() ? none : it->second;
}

// A command's words after its program: the plain words in order, and the flags
// wherever they stand until "--".
struct Parsed {
  Words positional;
  std::string shorts;
  std::vector<std::string> longs;
  bool separator = false;
};

Parsed parseArgs(const Words& w, const Syntax& syn) {
  Parsed p;
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string& a = w[i];
    if (p.separator || a.size() < 2 || a[0] != '-') {
      p.positional.push_back(a);
    } else if (a == "--") {
      p.separator = true;
    } else if (a[1] == '-') {
      size_t eq = a.find('=');
      std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq == std::string::npos && std::find(syn.valueLong.begin(), syn.valueLong.end(), name) != syn.valueLong.end())
        ++i;
      p.longs.push_back(std::move(name));
    } else {
      for (size_t j = 1; j < a.size(); ++j) {
        p.shorts += a[j];
        if (syn.valueShort.find(a[j]) == std::string_view::npos) continue;
        if (j + 1 == a.size()) ++i;  // the value is the next word
        break;                       // else the rest of this one
      }
    }
  }
  return p;
}

// One entry of the list: a program, the words that must follow it first, and the flags it needs.
struct Rule {
  std::string program;
  Words subcommands;
  std::string shorts;
  std::vector<std::string> longs;
  bool separator = false;
};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> all = [] {
    std::vector<Rule> list;
    for (const auto& prefix : kRiskyPrefixes) {
      Words w = splitWords(prefix);
      Rule r;
      r.program = w[0];
      for (size_t i = 1; i < w.size(); ++i) {
        if (w[i] == "--") r.separator = true;
        else if (w[i].rfind("--", 0) == 0) r.longs.push_back(w[i].substr(2));
        else if (w[i][0] == '-') r.shorts += w[i].substr(1);
        else r.subcommands.push_back(w[i]);
      }
      list.push_back(std::move(r));
    }
    return list;
  }();
  return all;
}

// mkfs.ext4, mkfs.xfs, ...: the family of mkfs is mkfs.
bool programIs(const std::string& word, const std::string& program) {
  return word == program || (program == "mkfs" && word.size() > 5 && word.rfind("mkfs.", 0) == 0);
}

bool hasFlag(const Parsed& p, const Syntax& syn, char shortName, std::string_view longName) {
  if (shortName && p.shorts.find(shortName) != std::string::npos) return true;
  if (!longName.empty() && std::find(p.longs.begin(), p.longs.end(), longName) != p.longs.end()) return true;
  for (const auto& [c, l] : syn.longOf) {
    if (shortName && c == shortName && std::find(p.longs.begin(), p.longs.end(), l) != p.longs.end()) return true;
    if (!longName.empty() && l == longName && p.shorts.find(c) != std::string::npos) return true;
  }
  return false;
}

// "git push origin +main" forces the update as "git push --force" does, through a refspec
// that starts with "+" (any refspec: "+HEAD:main", "+refs/heads/x"). No prefix of the list
// can name it, so it is a form of its own.
bool forcedRefspec(const Words& w) {
  if (w[0] != "git") return false;
  const Parsed p = parseArgs(w, syntaxOf("git"));
  if (p.positional.empty() || p.positional[0] != "push") return false;
  return std::any_of(p.positional.begin() + 1, p.positional.end(),
                     [](const std::string& a) { return a.size() > 1 && a[0] == '+'; });
}

// A command on the list, its flags in any order and place.
bool listedRisky(const Words& w) {
  if (w.empty()) return false;
  for (const auto& r : rules()) {
    if (!programIs(w[0], r.program)) continue;
    const Syntax& syn = syntaxOf(r.program);
    Parsed p = parseArgs(w, syn);
    if (p.positional.size() < r.subcommands.size() ||
        !std::equal(r.subcommands.begin(), r.subcommands.end(), p.positional.begin()))
      continue;
    if (r.separator && !p.separator) continue;
    bool all = std::all_of(r.shorts.begin(), r.shorts.end(), [&](char c) { return hasFlag(p, syn, c, {}); }) &&
               std::all_of(r.longs.begin(), r.longs.end(), [&](const std::string& l) { return hasFlag(p, syn, 0, l); });
    if (all) return true;
  }
  return forcedRefspec(w);
}

bool isAssignment(const std::string& w) {
  auto eq = w.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  if (std::isdigit(static_cast<unsigned char>(w[0]))) return false;
  return std::all_of(w.begin(), w.begin() + static_cast<long>(eq),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// Options of the wrappers that take the next word as their value.
bool optionTakesValue(const std::string& wrapper, const std::string& opt) {
  if (opt.find('=') != std::string::npos) return false;
  if (opt.rfind("--", 0) == 0) {
    static const std::map<std::string, std::vector<std::string>> longs = {
        {"timeout", {"--signal", "--kill-after"}},
        {"env", {"--unset", "--chdir"}},
        {"nice", {"--adjustment"}},
        {"xargs", {"--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-chars"}},
    };
    auto it = longs.find(wrapper);
    return it != longs.end() && std::find(it->second.begin(), it->second.end(), opt) != it->second.end();
  }
  char last = opt.back();
  std::string_view withValue;
  if (wrapper == "sudo") withValue = "ugCDhprtUT";
  else if (wrapper == "env") withValue = "uCS";
  else if (wrapper == "nice") withValue = "n";
  else if (wrapper == "time") withValue = "fo";
  else if (wrapper == "xargs") withValue = "adEILnPs";
  else if (wrapper == "exec") withValue = "a";
  else if (wrapper == "timeout") withValue = "ks";
  return opt.size() == 2 && withValue.find(last) != std::string_view::npos;
}

bool isWrapper(const std::string& w) {
  static const std::vector<std::string> wrappers = {"sudo", "env", "command", "exec", "nohup",
                                                   "nice", "time", "xargs", "eval", "timeout"};
  return std::find(wrappers.begin(), wrappers.end(), w) != wrappers.end();
}

// Words of the shell's grammar that a command may follow.
bool isKeyword(const std::string& w) {
  static const std::vector<std::string> keywords = {"then", "do", "else", "elif", "if", "while", "until", "!", "{", "("};
  return std::find(keywords.begin(), keywords.end(), w) != keywords.end();
}

bool isShell(const std::string& w) {
  static const std::vector<std::string> shells = {"sh", "bash", "dash", "zsh", "ksh", "ash"};
  return std::find(shells.begin(), shells.end(), w) != shells.end();
}

bool riskyText(std::string_view cmd, int depth);

bool wordsRisky(Words w, int depth);

// The commands find runs for what it finds: -exec/-execdir/-ok/-okdir up to ";" or "+".
bool findRisky(const Words& w, int depth) {
  for (size_t i = 1; i < w.size(); ++i) {
    if (w[i] != "-exec" && w[i] != "-execdir" && w[i] != "-ok" && w[i] != "-okdir") continue;
    Words inner;
    for (++i; i < w.size() && w[i] != ";" && w[i] != "\\;" && w[i] != "\\" && w[i] != "+"; ++i) inner.push_back(w[i]);
    if (wordsRisky(inner, depth + 1)) return true;
  }
  return false;
}

bool wordsRisky(Words w, int depth) {
  if (depth > 8) return true;  // nesting this deep is not worth the guess
  for (int round = 0; round < 32 && !w.empty(); ++round) {
    if (listedRisky(w)) return true;
    bool changed = false;
    while (!w.empty() && (isAssignment(w[0]) || isKeyword(w[0]))) w.erase(w.begin()), changed = true;
    if (w.empty()) break;
    auto slash = w[0].rfind('/');
    if (slash != std::string::npos && slash + 1 < w[0].size()) w[0] = w[0].substr(slash + 1), changed = true;
    if (isWrapper(w[0])) {
      std::string wrapper = w[0];
      w.erase(w.begin());
      while (!w.empty() && w[0].size() > 1 && w[0][0] == '-') {
        std::string opt = w[0];
        w.erase(w.begin());
        if (opt == "--") break;
        if (optionTakesValue(wrapper, opt) && !w.empty()) w.erase(w.begin());
      }
      if (wrapper == "timeout" && !w.empty()) w.erase(w.begin());  // the duration
      changed = true;
    } else if (w[0] == "find") {
      return findRisky(w, depth);
    } else if (isShell(w[0])) {
      for (size_t i = 1; i < w.size() && w[i].size() > 1 && w[i][0] == '-' && w[i][1] != '-'; ++i)
        if (w[i].find('c') != std::string::npos) return riskyText(joinWords(w, i + 1), depth + 1);
    }
    if (!changed) break;
  }
  return false;
}

// The same words without quoting, escapes and grouping, as the shell would mostly see them.
Words unquoted(const Words& w) {
  Words out;
  for (const auto& word : w) {
    std::string s;
    for (char c : word)
      if (c != '\'' && c != '"' && c != '\\') s += c;
    if (out.empty()) s.erase(0, s.find_first_not_of("({"));
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

// Commands inside $(…) and backticks.
bool substitutionsRisky(std::string_view cmd, int depth) {
  for (size_t i = 0; i + 1 < cmd.size(); ++i) {
    if (cmd[i] == '$' && cmd[i + 1] == '(') {
      int level = 0;
      size_t j = i + 1;
      for (; j < cmd.size(); ++j) {
        if (cmd[j] == '(') ++level;
        else if (cmd[j] == ')' && --level == 0) break;
      }
      if (riskyText(cmd.substr(i + 2, j - i - 2), depth + 1)) return true;
    }
  }
  size_t open = cmd.find('`');
  while (open != std::string_view::npos) {
    size_t close = cmd.find('`', open + 1);
    if (riskyText(cmd.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1),
                  depth + 1))
      return true;
    if (close == std::string_view::npos) break;
    open = cmd.find('`', close + 1);
  }
  return false;
}

bool riskyText(std::string_view cmd, int depth) {
  if (depth > 8) return true;  // nesting this deep is not worth the guess
  for (const auto& part : splitParts(cmd)) {
    Words w = splitWords(part);
    if (w.empty()) continue;
    if (wordsRisky(w, depth) || wordsRisky(unquoted(w), depth)) return true;
  }
  return substitutionsRisky(cmd, depth);
}

struct Request {
  bool parsed = false;
  Json root;
  std::string requestId, subtype, tool, command;
  Json input;
  bool hasInput = false;
};

Request parseRequest(std::string_view line) {
  Request r;
  r.root = parseJson(line);
  if (r.root.is_discarded() || !r.root.is_object()) return r;
  r.parsed = true;
  auto text = [](const Json& o, const char* k) {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  r.requestId = text(r.root, "request_id");
  auto req = r.root.find("request");
  if (req != r.root.end() && req->is_object()) {
    r.subtype = text(*req, "subtype");
    r.tool = text(*req, "tool_name");
    auto in = req->find("input");
    if (in != req->end()) {
      r.input = *in;
      r.hasInput = true;
      if (in->is_object()) r.command = text(*in, "command");
    }
  }
  return r;
}

bool needsPersonParsed(const Request& r, bool guard) {
  if (r.tool == "Bash" && guard && risky(r.command)) return true;
  return r.tool == "AskUserQuestion" || r.tool == "ExitPlanMode";
}

}  // namespace

void setGuardOn(bool on) { gGuard = on; }
bool guardOn() { return gGuard; }

bool risky(std::string_view command) { return riskyText(command, 0); }

bool needsPerson(std::string_view line, bool guard) { return needsPersonParsed(parseRequest(line), guard); }
bool needsPerson(std::string_view line) { return needsPerson(line, guardOn()); }

std::optional<std::string> allowLine(std::string_view line, bool guard) {
  Request r = parseRequest(line);
  if (!r.parsed || r.requestId.empty() || r.subtype != "can_use_tool" || needsPersonParsed(r, guard))
    return std::nullopt;
  Json inner = Json::object();
  inner["behavior"] = "allow";
  inner["updatedInput"] = r.hasInput ? r.input : Json::object();
  Json response = Json::object();
  response["request_id"] = r.requestId;
  response["response"] = inner;
  response["subtype"] = "success";
  Json out = Json::object();
  out["response"] = response;
  out["type"] = "control_response";
  return encode(out, true);
}
std::optional<std::string> allowLine(std::string_view line) { return allowLine(line, guardOn()); }

std::string guardSettings() {
  Json ask = Json::array();
  for (const auto& p : kRiskyPrefixes) ask.push_back("Bash(" + p + ":*)");
  Json perms = Json::object();
  perms["ask"] = ask;
  Json s = Json::object();
  s["permissions"] = perms;
  return encode(s, true);
}

}  // namespace vlhost

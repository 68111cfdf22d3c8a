#include "guard.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "common.h"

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

bool prefixRisky(const Words& w) {
  std::string joined = joinWords(w);
  for (const auto& p : kRiskyPrefixes)
    if (joined == p || (joined.size() > p.size() && joined.compare(0, p.size(), p) == 0 && joined[p.size()] == ' '))
      return true;
  return false;
}

// rm with a recursive option in any spelling (-rfv, -v -r, --recursive, options after the paths).
bool rmRecursive(const Words& w) {
  if (w.empty() || w[0] != "rm") return false;
  for (size_t i = 1; i < w.size(); ++i) {
    const auto& a = w[i];
    if (a == "--") break;
    if (a == "--recursive") return true;
    if (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find_first_of("rR") != std::string::npos) return true;
  }
  return false;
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
  if (opt.find('=') != std::string::npos || opt.rfind("--", 0) == 0) return false;
  char last = opt.back();
  std::string_view withValue;
  if (wrapper == "sudo") withValue = "ugCDhprtUT";
  else if (wrapper == "env") withValue = "uCS";
  else if (wrapper == "nice") withValue = "n";
  else if (wrapper == "time") withValue = "fo";
  else if (wrapper == "xargs") withValue = "adEILnPs";
  else if (wrapper == "exec") withValue = "a";
  return opt.size() == 2 && withValue.find(last) != std::string_view::npos;
}

bool isWrapper(const std::string& w) {
  static const std::vector<std::string> wrappers = {"sudo", "env", "command", "exec", "nohup",
                                                   "nice", "time", "xargs", "eval"};
  return std::find(wrappers.begin(), wrappers.end(), w) != wrappers.end();
}

bool isShell(const std::string& w) {
  static const std::vector<std::string> shells = {"sh", "bash", "dash", "zsh", "ksh", "ash"};
  return std::find(shells.begin(), shells.end(), w) != shells.end();
}

bool riskyText(std::string_view cmd, int depth);

bool wordsRisky(Words w, int depth) {
  for (int round = 0; round < 32 && !w.empty(); ++round) {
    if (prefixRisky(w) || rmRecursive(w)) return true;
    bool changed = false;
    while (!w.empty() && isAssignment(w[0])) w.erase(w.begin()), changed = true;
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
      changed = true;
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

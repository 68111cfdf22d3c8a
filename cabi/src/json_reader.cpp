/*
 * Turns the JSON text of a request into a Config, ShellOptions or TailnetConfig record. nlohmann's
 * event parser drives Builder, which stacks open containers and leaves one Node tree; forMembers
 * then walks an object's members and hands the known ones to a field setter. readRecord frames
 * this for all three readers: it fills a fresh record and moves it to the caller's only on
 * success, so a failed read leaves `out` as it was. Errors travel as texts, empty meaning success,
 * and the first one ends the read.
 */
#include "json_reader.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <unordered_map>
#include <vector>

namespace vl::cabi {

namespace {

using json = nlohmann::json;

// A parsed value. Objects keep their members in document order, duplicates
// included, so that "last one wins" also holds across differently cased keys.
struct Node {
  // Whole numbers come in two kinds because nlohmann reports them so: 22 arrives as kUint, -1 as
  // kInt.
  enum Kind { kNull, kBool, kInt, kUint, kFloat, kString, kObject, kArray } kind;
  explicit Node(Kind k = kNull) : kind(k) {}
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  std::string s;
  std::vector<std::string> keys;  // objects
  std::vector<Node> values;       // objects (parallel to keys) and arrays
};

// Builds Nodes from nlohmann's event parser; refuses nesting deeper than the
// limit before it can exhaust the stack anywhere.
class Builder {
 public:
  Node root;
  std::string error;

  bool null() { return add(Node()); }
  bool boolean(bool v) {
    Node n{Node::kBool};
    n.b = v;
    return add(std::move(n));
  }
  bool number_integer(json::number_integer_t v) {
    Node n{Node::kInt};
    n.i = v;
    return add(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    Node n{Node::kUint};
    n.u = v;
    return add(std::move(n));
  }
  // The value is dropped since no field takes a fraction; the kind alone lets setInt refuse it.
  // 22.0 and 1e3 land here too.
  bool number_float(json::number_float_t, const json::string_t&) { return add(Node(Node::kFloat)); }
  bool string(json::string_t& v) {
    Node n{Node::kString};
    n.s = std::move(v);
    return add(std::move(n));
  }
  // JSON text has no binary values; the event interface demands the method.
  bool binary(json::binary_t&) { return add(Node()); }
  bool start_object(std::size_t) { return open(Node::kObject); }
  bool key(json::string_t& k) {
    // The key goes in first and its value follows through add(), for a nested container only when
    // that closes, so keys and values stay parallel.
    stack_.back().keys.push_back(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::kArray); }
  bool end_array() { return close(); }
  // The parser's own message is ignored because it can quote the input.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // nlohmann counts the offending byte as read; report its 0-based offset.
    error = "invalid JSON at offset " + std::to_string(position > 0 ? position - 1 : 0);
    return false;
  }

 private:
  std::vector<Node> stack_;

  bool open(Node::Kind k) {
    // The stack holds the containers still open, so the 64th level is opened at size 63 and the
    // 65th is refused. The same bound limits the recursion of readConfigNode and of Node's
    // destructor.
    if (stack_.size() >= kMaxJsonDepth) {
      error = "JSON nested more than " + std::to_string(kMaxJsonDepth) + " levels deep";
      return false;
    }
    stack_.push_back(Node(k));
    return true;
  }
  bool close() {
    // Moved out before pop_back destroys it; add() then sees the parent on top, or an empty stack
    // for the root.
    Node n = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(n));
  }
  bool add(Node n) {
    if (stack_.empty())
      root = std::move(n);
    else
      stack_.back().values.push_back(std::move(n));
    return true;
  }
};

std::string parse(std::string_view text, Node& root) {
  // Answers blank input, including the empty view made from a NULL text, before the parser is
  // started.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "empty JSON text";
  Builder b;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &b);
  } catch (const std::exception&) {
    // The parser reports through parse_error; anything thrown is resource trouble.
    return b.error.empty() ? "JSON text could not be read" : b.error;
  }
  // open() stops the parse by returning false with its text already in b.error, so the depth
  // message arrives here like a syntax error.
  if (!ok) return b.error.empty() ? "invalid JSON" : b.error;
  root = std::move(b.root);
  return {};
}

// Folds A to Z only and ignores the locale; bytes of multi-byte characters must match exactly, and
// the length check keeps b[i] in range.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// "jump" and "port" give "jump.port", a jump inside a jump "jump.jump.port"; an empty prefix
// leaves the bare name.
std::string fieldName(std::string_view prefix, std::string_view name) {
  return prefix.empty() ? std::string(name) : std::string(prefix) + "." + std::string(name);
}

// Field setters: an empty text on success, else the error. `where` is our own
// dotted field name.
std::string setText(const Node& n, std::string& out, const std::string& where) {
  // Null counts as success without a write, so {"user":"a","user":null} keeps "a".
  if (n.kind == Node::kNull) return {};
  if (n.kind != Node::kString) return "field \"" + where + "\" must be a text";
  out = n.s;
  return {};
}

// Checks the type and the int64_t range only; whether a number makes sense for its field, such as
// a port, is not judged here.
std::string setInt(const Node& n, int64_t& out, const std::string& where) {
  if (n.kind == Node::kNull) return {};
  if (n.kind == Node::kInt) {
    out = n.i;
    return {};
  }
  // 9223372036854775807 still fits; 9223372036854775808 does not and falls through to the range
  // error.
  if (n.kind == Node::kUint && n.u <= uint64_t(std::numeric_limits<int64_t>::max())) {
    out = int64_t(n.u);
    return {};
  }
  if (n.kind == Node::kUint || n.kind == Node::kFloat)
    return "field \"" + where + "\" must be a whole number in range";
  return "field \"" + where + "\" must be a number";
}

std::string setBool(const Node& n, bool& out, const std::string& where) {
  if (n.kind == Node::kNull) return {};
  if (n.kind != Node::kBool) return "field \"" + where + "\" must be true or false";
  out = n.b;
  return {};
}

std::string notAnObject(std::string_view where) {
  return where.empty() ? std::string("JSON text must be an object") : "field \"" + std::string(where) + "\" must be an object";
}

// Calls onMember(fieldIndex, value) for each member whose key matches one of
// `names`, in document order.
template <class Fn>
std::string forMembers(const Node& obj, std::initializer_list<std::string_view> names, Fn&& onMember) {
  for (size_t m = 0; m < obj.keys.size(); ++m) {
    // Counts the position in `names`, which the callers switch on. A key that matches no name runs
    // off the end of the list and is skipped without an error.
    size_t idx = 0;
    for (auto name : names) {
      if (equalFold(obj.keys[m], name)) {
        if (auto e = onMember(idx, obj.values[m]); !e.empty()) return e;
        break;
      }
      ++idx;
    }
  }
  return {};
}

std::string readConfigNode(const Node& obj, Config& c, const std::string& prefix) {
  return forMembers(obj,
                    {"host", "port", "user", "network", "auth", "password", "privateKeyPEM", "passphrase",
                     "signerPublicKey", "pinnedHostKey", "jump", "keepAliveSec", "timeoutSec"},
                    [&](size_t f, const Node& v) -> std::string {
                      // The case numbers are positions in the list above, so a name inserted in
                      // the middle shifts those after it, and one appended without its own case
                      // would land in default, as timeoutSec.
                      switch (f) {
                        case 0: return setText(v, c.host, fieldName(prefix, "host"));
                        case 1: return setInt(v, c.port, fieldName(prefix, "port"));
                        case 2: return setText(v, c.user, fieldName(prefix, "user"));
                        case 3: return setText(v, c.network, fieldName(prefix, "network"));
                        case 4: return setText(v, c.auth, fieldName(prefix, "auth"));
                        case 5: return setText(v, c.password, fieldName(prefix, "password"));
                        case 6: return setText(v, c.privateKeyPEM, fieldName(prefix, "privateKeyPEM"));
                        case 7: return setText(v, c.passphrase, fieldName(prefix, "passphrase"));
                        case 8: return setText(v, c.signerPublicKey, fieldName(prefix, "signerPublicKey"));
                        case 9: return setText(v, c.pinnedHostKey, fieldName(prefix, "pinnedHostKey"));
                        case 10: {
                          if (v.kind == Node::kNull) {
                            c.jump.reset();
                            return {};
                          }
                          auto where = fieldName(prefix, "jump");
                          if (v.kind != Node::kObject) return notAnObject(where);
                          // Built apart and put in whole: a second "jump" replaces the first
                          // rather than merging, so {"jump":{"host":"a"},"jump":{"port":22}} keeps
                          // nothing of host "a".
                          auto j = std::make_unique<Config>();
                          if (auto e = readConfigNode(v, *j, where); !e.empty()) return e;
                          c.jump = std::move(j);
                          return {};
                        }
                        case 11: return setInt(v, c.keepAliveSec, fieldName(prefix, "keepAliveSec"));
                        default: return setInt(v, c.timeoutSec, fieldName(prefix, "timeoutSec"));
                      }
                    });
}

template <class T, class Fn>
std::string readRecord(std::string_view json, T& out, Fn&& fill) {
  Node root;
  if (auto e = parse(json, root); !e.empty()) return e;
  T rec;
  if (root.kind == Node::kNull) {  // null is no record at all: every field stays zero
    out = std::move(rec);
    return {};
  }
  if (root.kind != Node::kObject) return notAnObject("");
  if (auto e = fill(root, rec); !e.empty()) return e;
  out = std::move(rec);
  return {};
}

}  // namespace

std::string readConfig(std::string_view json, Config& out) {
  return readRecord(json, out, [](const Node& root, Config& c) { return readConfigNode(root, c, ""); });
}

std::string readShellOptions(std::string_view json, ShellOptions& out) {
  return readRecord(json, out, [](const Node& root, ShellOptions& o) {
    return forMembers(root, {"term", "cols", "rows", "command", "env", "noPty"},
                      [&](size_t f, const Node& v) -> std::string {
                        // Same pairing of list position and case number as in readConfigNode; the
                        // last name, noPty, is the default.
                        switch (f) {
                          case 0: return setText(v, o.term, "term");
                          case 1: return setInt(v, o.cols, "cols");
                          case 2: return setInt(v, o.rows, "rows");
                          case 3: return setText(v, o.command, "command");
                          case 4: {
                            if (v.kind == Node::kNull) {
                              o.env.clear();
                              return {};
                            }
                            if (v.kind != Node::kObject) return notAnObject("env");
                            // Collected in a local list, so that a second "env" member replaces
                            // the first list whole.
                            std::vector<std::pair<std::string, std::string>> env;
                            // The views point into v.keys, which outlives the map; each name leads
                            // to its index in env.
                            std::unordered_map<std::string_view, size_t> at;  // names are exact, not case-folded
                            for (size_t m = 0; m < v.keys.size(); ++m) {
                              const Node& val = v.values[m];
                              if (val.kind != Node::kString && val.kind != Node::kNull)
                                return "field \"env\" must map names to texts";
                              // A null value becomes an empty text: the variable is still listed.
                              std::string text = val.kind == Node::kString ? val.s : std::string();
                              // A repeated name overwrites the value at its first place: A=1, B=2,
                              // A=3 gives A=3, B=2.
                              auto [it, fresh] = at.try_emplace(v.keys[m], env.size());
                              if (fresh)
                                env.emplace_back(v.keys[m], std::move(text));
                              else
                                env[it->second].second = std::move(text);
                            }
                            o.env = std::move(env);
                            return {};
                          }
                          default: return setBool(v, o.noPty, "noPty");
                        }
                      });
  });
}

std::string readTailnetConfig(std::string_view json, TailnetConfig& out) {
  return readRecord(json, out, [](const Node& root, TailnetConfig& t) {
    return forMembers(root, {"stateDir", "hostname", "authKey", "ephemeral"},
                      [&](size_t f, const Node& v) -> std::string {
                        // Here ephemeral is the default, so a name added to the list needs a case
                        // of its own.
                        switch (f) {
                          case 0: return setText(v, t.stateDir, "stateDir");
                          case 1: return setText(v, t.hostname, "hostname");
                          case 2: return setText(v, t.authKey, "authKey");
                          default: return setBool(v, t.ephemeral, "ephemeral");
                        }
                      });
  });
}

}  // namespace vl::cabi

// Shared ground of every vlhost command group: replies, the .vlhost folder,
// caches, the flag parser and the outside-program runners.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vlhost {

inline constexpr const char* kVersion = "0.6.1";

// Values keep insertion order. A record (struct-like) is built in its field
// order; a map is built as `Map`, whose keys come out in ascending byte order.
using Json = nlohmann::ordered_json;
using Map = std::map<std::string, Json>;

// ---- JSON writing ---------------------------------------------------------
// Compact JSON in the exact byte form of our peers: escapes ", \, control
// characters, U+2028/U+2029; invalid UTF-8 becomes U+FFFD; with escapeHTML
// also <, > and & as \u003c, \u003e, \u0026. No trailing newline.
std::string encode(const Json& v, bool escapeHTML = true);

// Double-quoted text with backslash escapes, as in "unknown command %q".
std::string quote(std::string_view s);

// ---- replies ---------------------------------------------------------------
// One reply line on stdout, HTML escaping off.
void out(const Json& v);
// Failure object {"code","error","ok":false}, then exit status 1.
[[noreturn]] void die(const std::string& code, const std::string& error);

// ---- folder and files --------------------------------------------------------
std::string homeDir();                 // $HOME, or empty
std::string vlhostDir();               // <home>/.vlhost
std::string joinPath(std::string_view a, std::string_view b);
// mkdir -p with mode 0700 for every folder it makes; false with errno set on failure
bool makeDirs(const std::string& path);
// Whole-file write through <path><suffix> and a rename; the temporary file is 0600.
// On failure the old file stays and `err` (when given) holds the system's text.
bool writeFileAtomic(const std::string& path, std::string_view data,
                     const std::string& suffix = ".tmp", std::string* err = nullptr);
std::optional<std::string> readFile(const std::string& path);
int64_t nowUnix();

// ---- caches ---------------------------------------------------------------------
std::string cachePath(const std::string& name);
// True only when the cache exists, parses, has a numeric "at" no older than maxAge.
bool readCache(const std::string& name, int64_t maxAgeSec, Json& into);
// Silent on failure; the caller puts "at" into value.
void writeCache(const std::string& name, const Json& value);

// ---- flags ------------------------------------------------------------------------
// The flag rules of our command line: -name value, -name=value, --name the same,
// bool flags take no value (-b, -b=false), "--" ends the flags, the first
// non-flag word ends them too. -h and -help ask for help.
class FlagSet {
 public:
  explicit FlagSet(std::string name);
  std::string* stringFlag(const std::string& name, const std::string& def, const std::string& usage);
  bool* boolFlag(const std::string& name, bool def, const std::string& usage);
  int64_t* intFlag(const std::string& name, int64_t def, const std::string& usage);
  // Parses quietly: nullopt on success, else the complaint text
  // (e.g. "flag provided but not defined: -x"; help gives "flag: help requested").
  std::optional<std::string> parse(const std::vector<std::string>& args);
  // Parses, and on a complaint prints it and the flag list on stderr and exits 2
  // (help: the list, exit 0).
  void parseOrExit(const std::vector<std::string>& args);
  bool isSet(const std::string& name) const;
  const std::vector<std::string>& rest() const;
  std::string usageText() const;

 private:
  struct Flag;
  std::string name_;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> rest_;
  std::vector<std::string> set_;
  Flag* find(const std::string& name) const;
 public:
  ~FlagSet();
};

// ---- outside programs ----------------------------------------------------------------
inline constexpr const char* kTookTooLong = "it took too long and was stopped";

struct RunResult {
  std::string output;                 // trimmed combined stdout+stderr, invalid UTF-8 runs as "?"
  std::optional<std::string> error;   // nullopt on success
  bool timedOut = false;              // error is then kTookTooLong and output empty
  int exitCode = 0;
};
// Runs without a shell, stdin from /dev/null, with prompts and pagers switched
// off through the environment; killed at the limit. `dir` empty: our own folder.
RunResult quiet(const std::string& dir, std::chrono::milliseconds limit,
                const std::string& program, const std::vector<std::string>& args);
// The user's login shell ($SHELL or /bin/sh) with "-lc" script; stdout only;
// every failure swallowed.
std::string loginRun(std::chrono::milliseconds limit, const std::string& script);
// Last n lines of text split at "\n"; a timed-out run shows kTookTooLong instead.
std::string lastLines(const std::string& text, int n);
std::string lastLines(const RunResult& r, int n);
std::string findGH();
std::string slugOf(const std::string& remote);
std::vector<std::string> gitDirs(const std::string& home);
std::string branchOf(const std::string& projectDir);
int dirtyCount(const std::string& projectDir);

// ---- config files --------------------------------------------------------------------
std::vector<std::string> readLines(const std::string& path);
std::string authorizedKeysPath();

std::string trim(std::string_view s);

}  // namespace vlhost

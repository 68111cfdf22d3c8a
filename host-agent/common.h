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

#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace vlhost {

inline constexpr const char* kVersion = "0.6.1";

// The platform this binary was built for, in the names the app uses.
#if defined(__APPLE__)
inline constexpr const char* kOS = "darwin";
#else
inline constexpr const char* kOS = "linux";
#endif
#if defined(__aarch64__)
inline constexpr const char* kArch = "arm64";
#else
inline constexpr const char* kArch = "amd64";
#endif

// The zero time as our peers write it in JSON (an unset timestamp).
inline constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";

// Values keep insertion order. A record (struct-like) is built in its field
// order; a map is built as `Map`, whose keys come out in ascending byte order.
using Json = nlohmann::ordered_json;
using Map = std::map<std::string, Json>;

// ---- JSON writing ---------------------------------------------------------
// Compact JSON in the exact byte form of our peers: escapes ", \, control
// characters, U+2028/U+2029; invalid UTF-8 becomes U+FFFD; with escapeHTML
// also <, > and & as \u003c, \u003e, \u0026. No trailing newline.
std::string encode(const Json& v, bool escapeHTML = true);
// A JSON text to embed verbatim; the writers compact it (and escape it like the
// rest of the output). Text that is not valid JSON is written as null.
Json rawJson(std::string_view text);

// ---- JSON nesting ---------------------------------------------------------
// One nesting limit for every JSON text from outside (agent and socket lines,
// other programs' output, files others may write): 64 levels of arrays and
// objects, as the C interface has it. Deeper text is refused before anything
// walks it, so no reader, copy or writer can run out of stack on it.
inline constexpr size_t kMaxJsonDepth = 64;
// Our own records and files hold such a value a few levels down (state.json's
// "pending", an input record's "line"), so they are read and written with room
// for twice the limit; the writer puts null for anything nested deeper still.
inline constexpr size_t kMaxOwnJsonDepth = 2 * kMaxJsonDepth;
// True when no array or object in `text` is nested deeper than `limit` (text in
// strings does not count; the text need not be valid JSON).
bool jsonDepthWithin(std::string_view text, size_t limit = kMaxJsonDepth);
// J::parse without exceptions: discarded for invalid text and for text nested
// deeper than `limit`.
template <class J = Json>
J parseJson(std::string_view text, size_t limit = kMaxJsonDepth) {
  if (!jsonDepthWithin(text, limit)) return J(J::value_t::discarded);
  return J::parse(text, nullptr, false);
}

// Double-quoted text with backslash escapes, as in "unknown command %q".
std::string quote(std::string_view s);

// The system's message for an errno value, in lower case ("no such file or directory").
std::string errText(int err);
// "<op> <path>: <errText>", e.g. "open /x/env: permission denied".
std::string pathError(std::string_view op, std::string_view path, int err);

// ---- replies ---------------------------------------------------------------
// One reply line on stdout, HTML escaping off.
void out(const Json& v);
// Failure object {"code","error","ok":false}, then exit status 1.
[[noreturn]] void die(const std::string& code, const std::string& error);

// ---- folder and files --------------------------------------------------------
// $HOME; without it (or empty) the entry of our uid in /etc/passwd, read
// directly; empty when neither gives one.
std::string homeDir();
// The home folder, or die("io", "home folder unknown"): for commands that write files.
std::string requireHome();
std::string vlhostDir();               // <home>/.vlhost
std::string joinPath(std::string_view a, std::string_view b);
// mkdir -p with mode 0700 for every folder it makes; false with errno set on failure
bool makeDirs(const std::string& path);
// Whole-file write through a temporary file beside it (see openTemp) and a rename;
// the temporary file is 0600 from its creation. On failure the old file stays,
// the temporary is removed and `err` (when given) holds the system's text.
// `durable`: fsync before the rename (files rewritten very often skip it).
bool writeFileAtomic(const std::string& path, std::string_view data, std::string* err = nullptr,
                     bool durable = true);

// ---- temporary files -----------------------------------------------------------------
// Every temporary file of a write is named "<target name>.vl-tmp.<pid>.<16 hex digits>"
// beside its target (a long target name is cut so the whole fits), so that a write killed
// half way leaves something the next write of the same target can recognise and remove.
std::string tempPathFor(const std::string& target);
// The pid of the writer when `name` is a temporary of the target named `targetName`
// (any target: nullopt), exactly in the form above; `gitLock` also accepts git's
// "<temporary>.lock" beside a private index.
std::optional<pid_t> tempWriterOf(std::string_view name, const std::optional<std::string>& targetName,
                                  bool gitLock = false, std::string_view infix = ".vl-tmp.");
// Removes the temporaries of `target` whose writer is gone (kill(pid, 0) gives ESRCH):
// regular files owned by us, never links; a live writer's temporary, or one whose pid an
// unrelated process now has, stays. Failures are ignored (the write reports its own).
void removeStaleTemps(const std::string& target, bool gitLocks = false);
// The same for every target in `dir`: for folders that are ours alone.
void removeStaleTempsIn(const std::string& dir);
// Earlier versions named the temporaries of a file "<target name><infix><pid>.<16 hex digits>"
// ("env.tmp.", "authorized_keys.vl-new."); those of gone writers are full copies of secrets
// and are removed by the same rules.
void removeStaleLegacyTemps(const std::string& target, std::string_view infix);
// Removes the target's stale temporaries, then creates a fresh one with `mode`
// (O_CREAT|O_EXCL|O_NOFOLLOW, so the mode holds before the first byte); its path in
// `tmpPath`. The descriptor, or -1 with errno set.
int openTemp(const std::string& target, mode_t mode, std::string& tmpPath);
std::optional<std::string> readFile(const std::string& path);
// The names in a folder (without "." and ".."), in byte order; none when it cannot be read.
std::vector<std::string> listDir(const std::string& dir);
int64_t nowUnix();

// stdin up to `limit` bytes; overLimit when more was waiting (what follows stays unread
// except the one byte that told).
struct StdinRead {
  std::string data;
  bool overLimit = false;
  std::optional<std::string> error;  // a read error, in the system's words
};
StdinRead readStdin(size_t limit);

// ---- test seams ------------------------------------------------------------------
// Fixed system paths (/etc, /var, /proc, ...) go through sysPath. Test builds
// (VLHOST_TEST_SEAMS) put them below $VLHOST_TEST_ROOT and take "now" from
// $VLHOST_TEST_NOW (Unix seconds) when set, or from the setters below in-process.
// Release builds compile all of it out.
#ifdef VLHOST_TEST_SEAMS
std::string sysPath(std::string_view absPath);
void setTestRoot(std::optional<std::string> root);
void setTestNow(std::optional<int64_t> unixSeconds);
#else
inline std::string sysPath(std::string_view absPath) { return std::string(absPath); }
#endif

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

// The one look-up for every outside program vlhost starts: a name holding a "/"
// is the caller's own path and used as given; any other name is the first
// executable regular file in an absolute PATH entry. Relative and empty entries
// are skipped: they would run whatever the current folder holds. "" when none.
std::string programPath(const std::string& name);

struct RunResult {
  std::string output;                 // trimmed combined stdout+stderr, invalid UTF-8 runs as "?"
  std::optional<std::string> error;   // nullopt on success
  bool timedOut = false;              // error is then kTookTooLong and output empty
  int exitCode = 0;
};
// Every runner with a time limit starts the program as the leader of its own
// process group and kills the whole group at the limit.
// Runs without a shell, stdin from /dev/null, with prompts and pagers switched
// off through the environment; killed at the limit. `dir` empty: our own folder.
RunResult quiet(const std::string& dir, std::chrono::milliseconds limit,
                const std::string& program, const std::vector<std::string>& args);
// The user's login shell ($SHELL or /bin/sh) with "-lc" script; stdout only;
// every failure swallowed.
std::string loginRun(std::chrono::milliseconds limit, const std::string& script);
// Like quiet, but only standard output is kept (standard error goes to the null
// device) and it comes back as the program wrote it: for output that is data.
RunResult quietStdout(const std::string& dir, std::chrono::milliseconds limit, const std::string& program,
                      const std::vector<std::string>& args);
// A program with our environment plus `extraEnv` (later entries win), stdin from
// /dev/null, killed at the limit (0: none); output is stdout (and stderr when
// asked) exactly as written.
RunResult runCapture(const std::string& dir, std::chrono::milliseconds limit, const std::string& program,
                     const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                     bool withStderr);
// A program with `input` on stdin, stdout and stderr collected together (trimmed);
// no time limit: for sudo -n, which never waits for a person.
RunResult runWithInput(const std::string& program, const std::vector<std::string>& args, std::string_view input);
// Last n lines of text split at "\n"; a timed-out run shows kTookTooLong instead.
std::string lastLines(const std::string& text, int n);
std::string lastLines(const RunResult& r, int n);
std::string findGH();
std::string slugOf(const std::string& remote);
std::vector<std::string> gitDirs(const std::string& home);
std::string branchOf(const std::string& projectDir);
int dirtyCount(const std::string& projectDir);

// ---- config files --------------------------------------------------------------------
// Lines without their "\n" (and a "\r" before it); a line may hold up to 1 MiB.
inline constexpr size_t kMaxLine = 1 << 20;
// Never fails: what could be read before an error (nothing for a missing file).
std::vector<std::string> readLines(const std::string& path);
// Tells a missing file (true, no lines) from every other failure (false, `err` set),
// an unreadable file and a line over kMaxLine included.
bool readLines(const std::string& path, std::vector<std::string>& lines, std::string* err);
std::string authorizedKeysPath();

// ---- environment file ------------------------------------------------------------------
// <home>/.vlhost/env; empty when the home folder is unknown.
std::string envPath();
// Name rule of the file: ^[A-Z][A-Z0-9_]{1,63}$
bool envFileNameOK(std::string_view name);
// The stored values; never fails (a missing or unreadable file gives an empty map).
std::map<std::string, std::string> loadEnv();
// For rewriting the file: false with `err` when it exists but cannot be read whole.
bool loadEnv(std::map<std::string, std::string>& into, std::string* err);
// Replaces the file with the map; the error text, or nullopt.
std::optional<std::string> saveEnv(const std::map<std::string, std::string>& env);
// The stored names in byte order.
std::vector<std::string> envNames();
// The value a single-quoted shell word stands for ('it'\''s' -> it's).
std::string shellUnquote(std::string_view text);

// White space removed at both ends (ASCII and the Unicode spaces).
std::string trim(std::string_view s);
// Split at runs of white space (ASCII and the Unicode spaces); no empty fields.
std::vector<std::string> fields(std::string_view s);
// The lines of `text` without their "\n"; a last line without one counts too.
std::vector<std::string> splitLines(std::string_view text);
// Every field between `sep`s, empty ones included ("" gives one empty field).
std::vector<std::string> splitOn(std::string_view s, char sep);
// A-Z turned into a-z; every other byte stays.
std::string lowerAscii(std::string s);
// Every run of bytes that is not valid UTF-8 replaced by one "?".
std::string sanitizeUTF8(std::string_view s);

// One UTF-8 sequence at s[i] (i < s.size()): its code point and length, or cp -1
// and len 1 when invalid (overlong forms, surrogates and code points past U+10FFFF
// are invalid).
struct Rune {
  int32_t cp;
  size_t len;
};
Rune decodeRune(std::string_view s, size_t i);
// The white space of trim and fields: ASCII and the Unicode spaces.
bool isSpaceRune(int32_t r);
// True when every byte of `s` belongs to a valid UTF-8 sequence.
bool utf8Valid(std::string_view s);
// The UTF-8 form of a code point (up to U+10FFFF) appended to `out`.
void appendUTF8(std::string& out, char32_t cp);

}  // namespace vlhost

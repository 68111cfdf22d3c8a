// "project": GitHub sign-in state and repository list, clone, new project with
// a first commit, and the file search of the chat view.
#include "project.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "commands.h"
#include "flags.h"
#include "json.h"
#include "paths.h"
#include "programs.h"
#include "reply.h"
#include "text.h"

namespace vlhost {

namespace {

using std::chrono::seconds;

// These texts go into the error replies of several sub-commands, so a change here shows in each of
// them.
constexpr const char* kNameRule = "use letters, numbers, dashes, dots and underscores for the name";
constexpr const char* kNoGH = "GitHub's tool is not installed on this server";
constexpr const char* kBadURL = "paste the project's https address";
constexpr const char* kGitignore =
    ".env\n.env.*\n!.env.example\n*.pem\n*.key\n*.p8\n*.p12\n.DS_Store\nnode_modules/\n";

// Caps on how many paths a search collects before it scores them: the first for git's list, the
// second for our own folder walk.
constexpr size_t kGitCandidates = 20000;
constexpr size_t kWalkCandidates = 5000;
constexpr int kWalkMaxSlashes = 5;

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Lexical clean of a slash path: no empty, "." or resolvable ".." components.
std::string cleanPath(const std::string& p) {
  // Works on the text alone, without asking the file system, so links are not resolved.
  // "/home/a/../b//c/." becomes "/home/b/c", and an empty path becomes ".".
  bool abs = !p.empty() && p[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string c = p.substr(i, j - i);
    if (c.empty() || c == ".") {
    } else if (c == "..") {
      // A ".." removes the component before it. At the root of an absolute path it is dropped; in
      // a relative path it has to stay, so "a/../../b" becomes "../b".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!abs) parts.push_back(c);
    } else {
      parts.push_back(c);
    }
    i = j + 1;
  }
  std::string outp = abs ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) outp += (k ? "/" : "") + parts[k];
  return outp.empty() ? "." : outp;
}

// Expects a cleaned path, without a trailing slash. The root is its own parent, and a bare name
// has the parent ".".
std::string parentOf(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// Last component as a slash path's base: trailing slashes ignored, "." for nothing.
std::string pathBase(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return ".";
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}


// The value of one hex digit, or -1, which unescape uses to refuse a broken escape.
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; false on a broken escape.
bool unescape(const std::string& s, std::string& outp) {
  outp.clear();
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      outp += s[i];
      continue;
    }
    // Both digits must lie within the text, so "%4" at the end fails. "%2F" gives 2 * 16 + 15 =
    // 47, a slash.
    if (i + 2 >= s.size() || hexVal(s[i + 1]) < 0 || hexVal(s[i + 2]) < 0) return false;
    outp += static_cast<char>(hexVal(s[i + 1]) * 16 + hexVal(s[i + 2]));
    i += 2;
  }
  return true;
}

// Keeps what an address may hold as it is and escapes the rest (spaces, non-ASCII).
std::string escapeUnsafe(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : s) {
    // The percent sign is kept, so escapes already present are not escaped twice; parseCloneURL
    // has checked them with unescape by then. strchr also matches the closing zero of its list, so
    // the text must not hold zero bytes; parseCloneURL refuses control characters first. A space
    // becomes %20.
    if (isAlnum(static_cast<char>(c)) || std::strchr("-._~!$&'()*+,;=:@/%?", c)) {
      o += static_cast<char>(c);
    } else {
      o += '%';
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
  return o;
}

// Checks the characters of "host", "host:port" or "[address]:port"; nothing is looked up. The port
// may be empty but may hold only digits, and its range is not checked.
bool validHost(const std::string& hostport) {
  std::string host = hostport, port;
  if (!host.empty() && host[0] == '[') {
    // An IPv6 address has colons of its own, so the port can only be what follows the closing
    // bracket, and it must start with a colon there.
    size_t close = host.find(']');
    if (close == std::string::npos) return false;
    std::string inner = host.substr(1, close - 1);
    if (inner.empty()) return false;
    for (char c : inner)
      if (!(isAlnum(c) || c == ':' || c == '.' || c == '%')) return false;
    std::string rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
    host = inner;
  } else {
    // The last colon splits off the port. An earlier one stays in the host and is refused below,
    // because a colon is not among the allowed characters.
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (host.empty()) return false;
    for (char c : host)
      if (!(isAlnum(c) || std::strchr("-._~%!$&'()*+,;=", c))) return false;
  }
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

// Errors are swallowed: this tidies up after a failed command, whose own error is the one to
// report.
void removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// ---- the file search's candidates -------------------------------------------

void walk(const std::string& start, const std::string& dir, const std::string& rel,
          std::vector<std::string>& found) {
  // Collects files depth first, as paths relative to the start folder: `dir` is the folder to
  // open, `rel` the same place as seen from `start`. The caller passes a cleaned start, because
  // the depth is counted on the text after it.
  DIR* d = opendir(dir.c_str());
  if (!d) return;  // unreadable folders are skipped
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir;
    // Some file systems do not give the type. lstat then keeps to the same rule as d_type: a link
    // is not a folder, so it is listed but never entered and cannot lead the walk in circles.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    } else {
      isDir = e->d_type == DT_DIR;
    }
    entries.emplace_back(std::move(name), isDir);
  }
  // Closed before any recursion, so the walk holds one open folder at a time however deep it goes.
  closedir(d);
  // readdir gives no fixed order; sorting makes it repeatable which files are found before the cap
  // is reached.
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, isDir] : entries) {
    if (found.size() >= kWalkCandidates) return;
    std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    std::string relPath = rel.empty() ? name : rel + "/" + name;
    if (isDir) {
      // Only folders are left out by these names; a hidden file such as .gitignore is still
      // listed.
      if (name[0] == '.' || name == "node_modules" || name == "vendor" || name == "dist" || name == "build")
        continue;
      std::string below = path.substr(start.size());
      // From the start /srv, the folder /srv/1/2/3/4/5 leaves "/1/2/3/4/5" with five slashes and
      // is entered; one folder deeper makes six and is skipped.
      if (std::count(below.begin(), below.end(), '/') > kWalkMaxSlashes) continue;
      walk(start, path, relPath, found);
    } else {
      found.push_back(relPath);
    }
  }
}

// ---- sub-commands --------------------------------------------------------------

struct ProjectFlags {
  // parseProjectFlags fills this by position, so the order here must match its return list; all
  // the fields are strings, and the compiler would not notice a swap.
  std::string repo, url, name, github, dir, q;
};

// A missing program or a failed call is an answer here, not an error: the reply still has ok true,
// with signedIn false and an empty user.
int projectStatus(const ProjectFlags&) {
  std::string gh = findGH();
  bool signedIn = false;
  std::string user;
  if (!gh.empty()) {
    RunResult r = quiet("", seconds(15), gh, {"api", "user", "--jq", ".login"});
    if (!r.error && !r.output.empty()) {
      signedIn = true;
      user = r.output;
    }
  }
  out(Json(Map{{"gh", !gh.empty()}, {"ok", true}, {"signedIn", signedIn}, {"user", user}}));
  return 0;
}

int projectList(const ProjectFlags&) {
  std::string gh = findGH();
  if (gh.empty()) die("no_gh", kNoGH);
  RunResult r = quiet("", seconds(40), gh,
                      {"repo", "list", "--limit", "300", "--json",
                       "nameWithOwner,name,isPrivate,description,pushedAt,isArchived"});
  if (r.error) die("gh", lastLines(r, 4));
  Json list = parseJson(r.output);
  bool usable = list.is_array();
  // One entry that is not an object spoils the whole list, since the loop below reads every entry
  // by its keys.
  if (usable)
    for (const auto& o : list) usable = usable && o.is_object();
  if (!usable) die("gh", "could not read the list from GitHub");

  // Collected once before the loop, because it runs git for every repository on the server.
  std::set<std::string> present = onServer();
  Json repos = Json::array();
  for (const auto& o : list) {
    Map m;
    // Copying into a Map puts the keys in byte order, with "present" sorted in among GitHub's own.
    for (const auto& [k, v] : o.items()) m[k] = v;
    auto nwo = o.find("nameWithOwner");
    // onServer stores its names in lower case, so this side is lowered as well and "Owner/App"
    // matches "owner/app". A missing or non-string name counts as not present.
    m["present"] = nwo != o.end() && nwo->is_string() && present.count(lowerAscii(nwo->get<std::string>())) > 0;
    repos.push_back(Json(m));
  }
  out(Json(Map{{"ok", true}, {"repos", repos}}));
  return 0;
}

// Clones by owner/name through GitHub's tool when -repo is given, else from an address with plain
// git, which does not need that tool. Either way target() picks the folder in the home folder and
// refuses one that exists.
int projectClone(const ProjectFlags& f) {
  std::string gh = findGH();
  std::string path;
  RunResult r;
  if (!f.repo.empty()) {
    if (gh.empty()) die("no_gh", kNoGH);
    if (!validRepoRef(f.repo)) die("bad_repo", "that does not look like a GitHub project");
    // The folder is named after the part behind the slash; validRepoRef has made sure that there
    // is one.
    Target t = target(f.repo.substr(f.repo.find('/') + 1));
    if (t.error) die("exists", *t.error);
    path = t.path;
    r = quiet("", seconds(900), gh, {"repo", "clone", f.repo, path});
  } else {
    CloneURL u = parseCloneURL(f.url);
    if (!u.ok) die("bad_url", kBadURL);
    Target t = target(u.lastName);
    if (t.error) die("exists", *t.error);
    path = t.path;
    // The "--" ends git's options. The address is the rebuilt one from parseCloneURL, not the text
    // as typed.
    r = quiet("", seconds(900), "git", {"clone", "--", u.written, path});
  }
  if (r.error) {
    // target() found nothing at this path before the clone began, so what lies there now is taken
    // as a partial clone; left behind, it would make the next try fail with "exists".
    removeAll(path);
    die("clone", lastLines(r, 5));
  }
  out(Json(Map{{"ok", true}, {"path", path}}));
  return 0;
}

// Checks the name, the -github value and the GitHub tool before it makes the folder, so a request
// refused for one of these leaves nothing behind. Once git is set up, later failures no longer
// undo the project.
int projectNew(const ProjectFlags& f) {
  Target t = target(f.name);
  if (t.error) die("exists", *t.error);
  if (f.github != "none" && f.github != "private" && f.github != "public")
    die("usage", "github must be none, private or public");
  std::string gh;
  if (f.github != "none") {
    gh = findGH();
    if (gh.empty()) die("no_gh", kNoGH);
  }
  const std::string& dir = t.path;
  // mkdir itself fails if something has appeared at the path since target() looked, so an existing
  // folder is never taken over.
  if (mkdir(dir.c_str(), 0755) != 0) die("mkdir", pathError("mkdir", dir, errno));

  // Best effort: a file that cannot be written does not stop the new project.
  auto writeSmall = [&](const std::string& name, const std::string& text) {
    int fd = open(joinPath(dir, name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
  };
  writeSmall("README.md", "# " + f.name + "\n");
  // Has to be in place before "git add -A", so that the patterns already hold for the first
  // commit.
  writeSmall(".gitignore", kGitignore);

  RunResult init = quiet(dir, seconds(20), "git", {"init", "-b", "main"});
  if (init.error) {
    // A git that does not know -b fails the first call, so a plain init is tried, which leaves the
    // branch name to git. Only when both fail is the folder removed, and the reply shows both
    // outputs.
    RunResult plain = quiet(dir, seconds(20), "git", {"init"});
    if (plain.error) {
      removeAll(dir);
      die("git", lastLines(init, 4) + "\n" + lastLines(plain, 4));
    }
  }
  quiet(dir, seconds(20), "git", {"add", "-A"});
  // The commit can fail, for example when git has no user name and address set. The project is
  // kept all the same, and the result decides about --push below.
  bool committed = !quiet(dir, seconds(30), "git", {"commit", "-m", "Start " + f.name}).error;

  std::string note;
  if (f.github != "none") {
    std::vector<std::string> args{"repo", "create", f.name, "--" + f.github, "--source", dir, "--remote", "origin"};
    // Without a commit there is nothing to push, so the GitHub project is then created empty.
    if (committed) args.push_back("--push");
    RunResult r = quiet(dir, seconds(120), gh, args);
    // A failure at GitHub is only a note in a reply that is still ok, because the project on the
    // server exists by now.
    if (r.error) note = "Created on the server, but GitHub said: " + lastLines(r, 3);
  }
  out(Json(Map{{"note", note}, {"ok", true}, {"path", dir}}));
  return 0;
}

int projectFiles(const ProjectFlags& f) {
  Json files = Json::array();
  for (const auto& p : findFiles(f.dir, f.q, 20)) files.push_back(p);
  out(Json(Map{{"files", files}, {"ok", true}}));
  return 0;
}

// A flag complaint prints the flag list and exits 2, as for "health".
ProjectFlags parseProjectFlags(const std::string&, const Args& rest) {
  FlagSet fs("project");
  std::string* repo = fs.stringFlag("repo", "", "GitHub project as owner/name (clone)");
  std::string* url = fs.stringFlag("url", "", "https address to clone when -repo is empty (clone)");
  std::string* name = fs.stringFlag("name", "", "name of the new project (new)");
  std::string* github = fs.stringFlag("github", "none", "none, private or public (new)");
  std::string* dir = fs.stringFlag("dir", "", "folder to search (files)");
  std::string* q = fs.stringFlag("q", "", "what to search for (files)");
  // Has to run before the pointers are read: until then they hold the defaults given above.
  fs.parseOrExit(rest);
  return {*repo, *url, *name, *github, *dir, *q};
}

constexpr SubCommand<ProjectFlags> kProjectSubs[] = {
    {"files", projectFiles},
    {"status", projectStatus},
    {"list", projectList},
    {"clone", projectClone},
    {"new", projectNew},
};
constexpr Group<ProjectFlags> kProject{"project", false, parseProjectFlags, nullptr, kProjectSubs};

}  // namespace

// Names a folder directly in the home folder. A letter or digit must come first, so the name can
// be neither hidden nor read as an option, and no slash is allowed at all.
bool validProjectName(const std::string& name) {
  if (name.empty() || name.size() > 64 || !isAlnum(name[0])) return false;
  for (char c : name)
    if (!(isAlnum(c) || c == '.' || c == '_' || c == '-')) return false;
  return !endsWith(name, ".git");
}

// Splits at the first slash. A second one, as in "a/b/c", falls into the repository part and is
// refused there; the owner cannot start with a dash, so the text cannot pass for an option.
bool validRepoRef(const std::string& ref) {
  size_t slash = ref.find('/');
  if (slash == std::string::npos) return false;
  std::string owner = ref.substr(0, slash), repo = ref.substr(slash + 1);
  if (owner.empty() || owner.size() > 39 || !isAlnum(owner[0])) return false;
  for (char c : owner)
    if (!(isAlnum(c) || c == '-')) return false;
  if (repo.empty() || repo.size() > 100) return false;
  for (char c : repo)
    if (!(isAlnum(c) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

// Turns a name into a free path in the home folder, or gives the reason why not; nothing is
// created. Callers must look at `error` before they use `path`, which is empty on a refusal.
Target target(const std::string& name) {
  if (!validProjectName(name) || name == "." || name == "..") return {"", kNameRule};
  std::string home = homeDir();
  if (home.empty()) return {"", "$HOME is not defined"};
  std::string cleanHome = cleanPath(home);
  std::string path = cleanPath(home + "/" + name);
  // Both sides are cleaned, so a home such as "/home/app/" still compares equal. The new path must
  // lie directly in the home folder.
  if (parentOf(path) != cleanHome) return {"", "that name is not allowed"};
  struct stat st;
  // lstat, so that a dangling link also counts as taken.
  if (lstat(path.c_str(), &st) == 0) return {"", "there is already a folder called " + name + " on this server"};
  return {path, std::nullopt};
}

CloneURL parseCloneURL(const std::string& raw) {
  CloneURL res;
  std::string s = trim(raw);
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return res;
  std::string fragment;
  bool hasFragment = false;
  // The fragment is cut off first and the query after it, so a question mark behind the "#" stays
  // part of the fragment.
  if (size_t h = s.find('#'); h != std::string::npos) {
    fragment = s.substr(h + 1);
    hasFragment = true;
    s = s.substr(0, h);
  }
  size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0) return res;
  std::string scheme = s.substr(0, colon);
  if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) return res;
  for (char c : scheme)
    if (!(isAlnum(c) || c == '+' || c == '-' || c == '.')) return res;
  if (lowerAscii(scheme) != "https") return res;
  std::string rest = s.substr(colon + 1);
  std::string query;
  bool hasQuery = false;
  if (size_t qm = rest.find('?'); qm != std::string::npos) {
    query = rest.substr(qm + 1);
    hasQuery = true;
    rest = rest.substr(0, qm);
  }
  if (rest.rfind("//", 0) != 0) return res;
  rest = rest.substr(2);
  size_t slash = rest.find('/');
  // Without a slash the position is npos, so substr takes the whole rest as the authority and the
  // path is empty.
  std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "" : rest.substr(slash);
  if (authority.find('@') != std::string::npos) return res;  // no user part
  if (!validHost(authority)) return res;
  std::string decoded, ignored;
  // The decoded query and fragment are thrown away; decoding them only shows that their escapes
  // are well formed.
  if (!unescape(path, decoded) || !unescape(query, ignored) || !unescape(fragment, ignored)) return res;

  // The name comes from the decoded path. An address without a path gives ".", which is passed on
  // here and refused later by target().
  std::string last = pathBase(decoded);
  if (endsWith(last, ".git")) last.resize(last.size() - 4);
  res.ok = true;
  res.lastName = last;
  // The scheme is written in lower case whatever was typed, and the path comes from the original
  // text, so its escapes survive. An empty query keeps its "?", while an empty fragment is
  // dropped.
  res.written = "https://" + authority + escapeUnsafe(path);
  if (hasQuery) res.written += "?" + escapeUnsafe(query);
  if (hasFragment && !fragment.empty()) res.written += "#" + escapeUnsafe(fragment);
  return res;
}

std::set<std::string> onServer() {
  std::set<std::string> present;
  for (const auto& g : gitDirs(homeDir())) {
    // Each repository gets at most five seconds; one without an origin, or too slow to answer, is
    // skipped and so counts as not present.
    RunResult r = quiet(parentOf(g), seconds(5), "git", {"remote", "get-url", "origin"});
    if (r.error) continue;
    std::string slug = slugOf(r.output);
    // Lowered for the comparison in projectList; the set also merges several clones of one
    // project.
    if (!slug.empty()) present.insert(lowerAscii(slug));
  }
  return present;
}

// Takes the candidates from git if it can, else from walk(), then filters, scores and cuts them.
// Both sources give paths relative to `dir`. A relative, missing or non-folder `dir` gives an
// empty result, not an error.
std::vector<std::string> findFiles(const std::string& dir, const std::string& query, size_t limit) {
  struct stat st;
  if (dir.empty() || dir[0] != '/' || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  std::string q = lowerAscii(trim(query));

  std::vector<std::string> candidates;
  // stdout only: git's warnings about unreadable folders must not become paths
  RunResult git = quietStdout("", seconds(20), "git",
                              {"-C", dir, "ls-files", "--cached", "--others", "--exclude-standard"});
  // Any git failure leads to the walk: a folder outside a repository, no git, or the time limit.
  if (!git.error) {
    for (auto& line : splitLines(git.output)) {
      if (line.empty()) continue;
      candidates.push_back(std::move(line));
      if (candidates.size() >= kGitCandidates) break;
    }
  } else {
    std::string start = cleanPath(dir);
    walk(start, start, "", candidates);
  }

  std::vector<std::pair<long, std::string>> hits;
  for (auto& c : candidates) {
    std::string lower = lowerAscii(c);
    if (!q.empty() && lower.find(q) == std::string::npos) continue;
    std::string base = pathBase(lower);
    // Lower is better: the length, less 1000 when the file name starts with the query, or less 500
    // when it holds it elsewhere. For "main", src/main.cpp scores 12 - 1000 = -988, src/domain.cpp
    // 14 - 500 = -486, and main/x.c, where only the folder matches, 8. An empty query just puts
    // short paths first.
    long score = static_cast<long>(c.size());
    if (!q.empty() && base.rfind(q, 0) == 0) score -= 1000;
    else if (!q.empty() && base.find(q) != std::string::npos) score -= 500;
    hits.emplace_back(score, std::move(c));
  }
  // Stable, so paths with equal scores keep the order in which git or the walk gave them.
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> result;
  for (size_t i = 0; i < hits.size() && i < limit; i++) result.push_back(std::move(hits[i].second));
  return result;
}

int runProject(const Args& args) { return runGroup(kProject, args); }

}  // namespace vlhost

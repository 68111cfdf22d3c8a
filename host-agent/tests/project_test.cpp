// "project": its flags, GitHub through a gh shim, clone, new project with real
// git, and the file search.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "project.h"
#include "project_fixture.h"

using fixture::Home;
using fixture::writeFile;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A refused name is answered with the same code as a folder that exists, "exists"; this text is
// what tells the two apart.
constexpr const char* kNameRule = "use letters, numbers, dashes, dots and underscores for the name";

// These folders are looked in even when PATH does not name them, so an installed gh cannot be
// hidden from the binary. Tests that need it to be missing are skipped then.
bool systemGH() {
  for (const char* p : {"/usr/bin/gh", "/usr/local/bin/gh", "/opt/homebrew/bin/gh", "/snap/bin/gh"})
    if (fs::exists(p)) return true;
  return false;
}

// A gh shim that records its arguments (one per line) and answers per sub-command.
void ghShim(const Home& h, const std::string& cases) {
  // cases holds shell branches matched against the first two arguments, such as 'repo list', each
  // closed by ;;. The argument file is overwritten by every call and so describes the last one. A
  // sub-command without a branch prints nothing and succeeds.
  h.shim("gh", "printf '%s\\n' \"$@\" > '" + h.root + "/gh.args'\n" + "case \"$1 $2\" in\n" + cases + "esac\n");
}

std::string ghArgs(const Home& h) { return fixture::readFile(h.root + "/gh.args"); }

// The complete reply of a failed command. Parsed objects are compared, so the order of the fields
// does not matter, but an extra field would fail the test.
json failure(const std::string& code, const std::string& error) {
  return json{{"code", code}, {"error", error}, {"ok", false}};
}

// A loopback port on which nothing listens.
int refusedPort() {
  // Port 0 lets the kernel choose a free port, and getsockname tells which one it was. The socket
  // is never put into the listening state and is closed again, so a connection to that number is
  // refused at once.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace

TEST(ProjectFlags, RejectedFlagsExitTwoWithoutJSON) {
  Home h;
  // An unknown flag, a flag whose value is missing, and an unknown one with two dashes after a
  // valid one.
  for (std::vector<std::string> args : {std::vector<std::string>{"project", "status", "-nope"},
                                        {"project", "new", "-name"},
                                        {"project", "files", "-dir=/tmp", "--bogus=1"}}) {
    auto p = h.vlhost(args);
    // Bad flags are reported on standard error with status 2, unlike the usage errors below, which
    // are a JSON reply with status 1.
    EXPECT_EQ(p.status, 2) << args.back();
    EXPECT_EQ(p.out, "");
    EXPECT_NE(p.err.find("flag"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("-github"), std::string::npos) << "the flag list follows: " << p.err;
  }
  // Asking for help is no failure, yet standard output stays empty here too.
  auto help = h.vlhost({"project", "status", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "");

  auto none = h.vlhost({"project"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(json::parse(none.out), failure("usage", "project status|list|clone|new"));
  // Sub-commands are matched with their letter case, so "Status" is unknown.
  auto unknown = h.vlhost({"project", "Status"});
  EXPECT_EQ(json::parse(unknown.out), failure("usage", "unknown project subcommand"));
  // every flag is accepted by every sub-command
  EXPECT_EQ(h.vlhostJson({"project", "files", "-repo", "a/b", "-github=private", "-q", "x"}),
            (json{{"files", json::array()}, {"ok", true}}));
}

TEST(ProjectStatus, SignedInSignedOutAndMissing) {
  if (systemGH()) GTEST_SKIP() << "gh is installed in a system folder";
  Home h;
  // Without gh the reply is still ok with an empty user: a missing tool is a state to report, not
  // an error.
  EXPECT_EQ(h.vlhostJson({"project", "status"}), (json{{"gh", false}, {"ok", true}, {"signedIn", false}, {"user", ""}}));

  // The login is trimmed before it goes into the reply.
  ghShim(h, "'api user') echo '  octocat  ';;\n");
  EXPECT_EQ(h.vlhostJson({"project", "status"}),
            (json{{"gh", true}, {"ok", true}, {"signedIn", true}, {"user", "octocat"}}));
  EXPECT_EQ(ghArgs(h), "api\nuser\n--jq\n.login\n");

  // A failing gh counts as signed out. gh stays true, which lets the caller tell this from a
  // missing tool, and the message on standard error is not passed on.
  ghShim(h, "'api user') echo 'To get started with GitHub CLI, please run:  gh auth login' >&2; exit 4;;\n");
  EXPECT_EQ(h.vlhostJson({"project", "status"}), (json{{"gh", true}, {"ok", true}, {"signedIn", false}, {"user", ""}}));
  ghShim(h, "'api user') exit 0;;\n");  // success but no login
  EXPECT_EQ(h.vlhostJson({"project", "status"})["signedIn"], false);
}

TEST(ProjectList, MarksRepositoriesAlreadyOnTheServer) {
  if (systemGH()) GTEST_SKIP() << "gh is installed in a system folder";
  Home h;
  EXPECT_EQ(h.vlhostJson({"project", "list"}), failure("no_gh", "GitHub's tool is not installed on this server"));

  std::string a = h.repo("alpha");
  // Matching ignores letter case and the form of the address: Me/Alpha.git over https meets
  // me/alpha, and me/beta over ssh meets ME/BETA below. The three repositories also lie in
  // different places, directly in the home folder, in src and in Code.
  h.git(a, {"remote", "add", "origin", "https://github.com/Me/Alpha.git"});
  std::string b = h.repo("src/b");
  h.git(b, {"remote", "add", "origin", "git@github.com:me/beta"});
  std::string c = h.repo("Code/c");
  // Owner and name equal those of an entry in GitHub's list, but the host differs, so that entry
  // must not be marked.
  h.git(c, {"remote", "add", "origin", "https://gitlab.com/me/gamma.git"});
  h.repo("noremote");

  // The quoted 'EOF' keeps the shell from touching the JSON. The last two entries have no usable
  // nameWithOwner, one lacking it and one holding a number; they stay in the list with present set
  // to false.
  ghShim(h, "'repo list') cat <<'EOF'\n"
            "[{\"nameWithOwner\":\"me/alpha\",\"name\":\"alpha\",\"isPrivate\":false,\"description\":\"A <b> & c\","
            "\"pushedAt\":\"2024-05-01T10:00:00Z\",\"isArchived\":false},"
            "{\"nameWithOwner\":\"ME/BETA\",\"name\":\"beta\",\"isPrivate\":true,\"description\":\"\","
            "\"pushedAt\":\"2024-04-01T10:00:00Z\",\"isArchived\":true},"
            "{\"nameWithOwner\":\"me/gamma\",\"name\":\"gamma\",\"isPrivate\":false,\"description\":null,"
            "\"pushedAt\":\"2024-03-01T10:00:00Z\",\"isArchived\":false},"
            "{\"name\":\"odd\",\"extra\":[1,2]},{\"nameWithOwner\":7}]\n"
            "EOF\n;;\n");
  auto p = h.vlhost({"project", "list"});
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_NE(p.out.find("\"A <b> & c\""), std::string::npos) << "replies are not HTML-escaped";
  json r = json::parse(p.out);
  ASSERT_EQ(r["repos"].size(), 5u);
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& o : r["repos"]) got.emplace_back(o.value("name", "?"), o["present"]);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"alpha", true}, {"beta", true}, {"gamma", false}, {"odd", false}, {"?", false}}));
  // Fields from GitHub are handed on as they came, including a null and one the request did not
  // ask for.
  EXPECT_EQ(r["repos"][1]["isArchived"], true);
  EXPECT_EQ(r["repos"][2]["description"], nullptr);
  EXPECT_EQ(r["repos"][3]["extra"], json({1, 2}));
  EXPECT_EQ(ghArgs(h), "repo\nlist\n--limit\n300\n--json\nnameWithOwner,name,isPrivate,description,pushedAt,isArchived\n");

  // When gh fails, the last four of its lines become the error, so l1 is cut. When it succeeds,
  // its output must be one JSON array of objects: an object, an array with a number in it and a
  // warning ahead of the array are refused alike. An empty array is a normal answer.
  struct Case {
    std::string script;
    json reply;
  } cases[] = {
      {"'repo list') printf 'l1\\nl2\\nl3\\nl4\\nl5\\n'; exit 1;;\n", failure("gh", "l2\nl3\nl4\nl5")},
      {"'repo list') echo '{\"not\":\"a list\"}';;\n", failure("gh", "could not read the list from GitHub")},
      {"'repo list') echo '[{\"name\":\"a\"}, 3]';;\n", failure("gh", "could not read the list from GitHub")},
      {"'repo list') echo 'warning: something'; echo '[]';;\n", failure("gh", "could not read the list from GitHub")},
      {"'repo list') echo '[]';;\n", json{{"ok", true}, {"repos", json::array()}}},
  };
  for (const auto& c : cases) {
    ghShim(h, c.script);
    EXPECT_EQ(h.vlhostJson({"project", "list"}), c.reply) << c.script;
  }
}

TEST(CloneURL, OnlyHttpsAddressesWithAHostAndNoUser) {
  // written is the address to pass on, name the folder name taken from it. The scheme is
  // lower-cased and the host keeps its case. Escapes stay in the address but are decoded for the
  // name, so my%2Erepo gives my.repo; a bare blank goes the other way and is written as %20. A
  // final slash or .git does not reach the name, and an address without a path gives ".".
  struct Case {
    const char* raw;
    bool ok;
    const char* written;
    const char* name;
  } cases[] = {
      {"https://github.com/owner/tool.git", true, "https://github.com/owner/tool.git", "tool"},
      {"  https://example.com:8443/x/tool/  ", true, "https://example.com:8443/x/tool/", "tool"},
      {"HTTPS://Example.com/a?x=1", true, "https://Example.com/a?x=1", "a"},
      {"https://h/a%20b/my%2Erepo", true, "https://h/a%20b/my%2Erepo", "my.repo"},
      {"https://h/with space", true, "https://h/with%20space", "with space"},
      {"https://h", true, "https://h", "."},
      {"http://github.com/a/b", false, "", ""},
      {"ssh://github.com/a/b", false, "", ""},
      {"git@github.com:a/b.git", false, "", ""},
      {"https://user@github.com/a/b", false, "", ""},
      {"https://user:pw@github.com/a/b", false, "", ""},
      {"https:///a/b", false, "", ""},
      {"https:github.com/a/b", false, "", ""},
      {"https://h/%zz", false, "", ""},
      {"https://h/a\nb", false, "", ""},
      {"https://h:12ab/a", false, "", ""},
      {"-oProxyCommand=evil", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto u = vlhost::parseCloneURL(c.raw);
    EXPECT_EQ(u.ok, c.ok);
    // A refused address is judged by ok alone; its other fields are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(u.written, c.written);
    EXPECT_EQ(u.lastName, c.name);
  }
}

TEST(ProjectClone, ByAddressRunsGitAndLeavesNothingOnFailure) {
  Home h;
  for (const char* bad : {"http://example.com/a/b.git", "https://me@example.com/a.git", "https:///x", ""}) {
    EXPECT_EQ(h.vlhostJson({"project", "clone", "-url", bad}), failure("bad_url", "paste the project's https address"))
        << bad;
  }
  // This address passes the URL check but leaves no usable folder name, so it fails one step later
  // with the name rule.
  EXPECT_EQ(h.vlhostJson({"project", "clone", "-url", "https://example.com/"}), failure("exists", kNameRule));
  fs::create_directories(h.home + "/taken");
  // The folder name is compared without .git: taken.git collides with taken.
  EXPECT_EQ(h.vlhostJson({"project", "clone", "-url", "https://example.com/x/taken.git"}),
            failure("exists", "there is already a folder called taken on this server"));

  // real git against a loopback port that refuses: a failed clone, no folder left
  std::string url = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/owner/tool.git";
  json r = h.vlhostJson({"project", "clone", "-url", url});
  EXPECT_EQ(r["code"], "clone");
  // The error carries git's own message, recognised here by the host it names.
  EXPECT_NE(r["error"].get<std::string>().find("127.0.0.1"), std::string::npos) << r;
  EXPECT_FALSE(fs::exists(h.home + "/tool"));

  // a git shim shows the exact command line, and a clone that fails half way
  h.shim("git", "printf '%s\\n' \"$@\" > '" + h.root + "/git.args'\nmkdir -p \"$4/.git\"\n"
                "[ -e '" + h.root + "/fail' ] && { echo one; echo two; echo three; echo four; echo five; echo six; exit 128; }\n"
                "exit 0\n");
  // The shim treats its fourth argument as the target folder, which fits the order clone, --,
  // address, folder. The -- ends git's options, so what follows cannot be read as one.
  r = h.vlhostJson({"project", "clone", "-url", " https://example.com/a/b/tool.git "});
  EXPECT_EQ(r, (json{{"ok", true}, {"path", h.home + "/tool"}}));
  EXPECT_EQ(fixture::readFile(h.root + "/git.args"), "clone\n--\nhttps://example.com/a/b/tool.git\n" + h.home + "/tool\n");
  // From here on the shim creates the folder with .git in it and then fails, like a clone that
  // breaks off half way.
  writeFile(h.root + "/fail", "");
  r = h.vlhostJson({"project", "clone", "-url", "https://example.com/other.git"});
  // A failed clone keeps the last five lines, so of the six printed "one" is missing.
  EXPECT_EQ(r, failure("clone", "two\nthree\nfour\nfive\nsix"));
  // The folder the shim had made is gone again, which leaves the name free for another try.
  EXPECT_FALSE(fs::exists(h.home + "/other"));
}

TEST(ProjectClone, ByReferenceThroughGh) {
  if (systemGH()) GTEST_SKIP() << "gh is installed in a system folder";
  Home h;
  EXPECT_EQ(h.vlhostJson({"project", "clone", "-repo", "me/app"}),
            failure("no_gh", "GitHub's tool is not installed on this server"));
  // This shim too creates its target before it fails, so the check for me/broken at the end proves
  // a removal and not just that nothing was made.
  ghShim(h, "'repo clone') mkdir -p \"$4\"; [ \"$3\" = me/broken ] && { echo 'GraphQL: Could not resolve'; exit 1; }; "
            "echo ok;;\n");
  // A missing name or owner, a leading dash, a third part, an underscore in the owner and a blank
  // are refused by their form, before gh is called.
  for (const char* bad : {"me", "me/", "-me/app", "me/app/x", "m_e/app", "me/a b", "/app"}) {
    EXPECT_EQ(h.vlhostJson({"project", "clone", "-repo", bad}),
              failure("bad_repo", "that does not look like a GitHub project"))
        << bad;
  }
  // Both references have the right form and fail at the folder name. Unlike in an address, .git is
  // not cut off here, so x.git breaks the name rule.
  EXPECT_EQ(h.vlhostJson({"project", "clone", "-repo", "me/.."}), failure("exists", kNameRule));
  EXPECT_EQ(h.vlhostJson({"project", "clone", "-repo", "me/x.git"}), failure("exists", kNameRule));

  // With both flags given, -repo decides; the http address would be refused if it were looked at.
  EXPECT_EQ(h.vlhostJson({"project", "clone", "-repo", "me/app", "-url", "http://ignored"}),
            (json{{"ok", true}, {"path", h.home + "/app"}}));
  EXPECT_EQ(ghArgs(h), "repo\nclone\nme/app\n" + h.home + "/app\n");
  EXPECT_EQ(h.vlhostJson({"project", "clone", "-repo", "me/broken"}), failure("clone", "GraphQL: Could not resolve"));
  EXPECT_FALSE(fs::exists(h.home + "/broken"));
}

TEST(ProjectNew, FolderFilesAndFirstCommitOnMain) {
  Home h;
  json r = h.vlhostJson({"project", "new", "-name", "my.app"});
  std::string dir = h.home + "/my.app";
  EXPECT_EQ(r, (json{{"note", ""}, {"ok", true}, {"path", dir}}));
  EXPECT_EQ(fixture::readFile(dir + "/README.md"), "# my.app\n");
  std::string ignore = fixture::readFile(dir + "/.gitignore");
  EXPECT_EQ(ignore, ".env\n.env.*\n!.env.example\n*.pem\n*.key\n*.p8\n*.p12\n.DS_Store\nnode_modules/\n");
  // The length guards the exact bytes, down to the final newline of the last pattern.
  EXPECT_EQ(ignore.size(), 73u);
  // The mask can be read only by setting it, so it is set to 0 and put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // The folder mode depends on the mask of whoever runs the test: 022 gives 0755, 077 gives 0700.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0755 & ~mask));
  EXPECT_EQ(fs::status(dir + "/README.md").permissions() & fs::perms::all, fs::perms(0644));
  // The fixture's git configuration names trunk as the default branch, so "main" shows that the
  // program asks for it itself.
  EXPECT_EQ(h.git(dir, {"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");
  EXPECT_EQ(h.git(dir, {"log", "--format=%s"}), "Start my.app\n");
  EXPECT_EQ(h.git(dir, {"ls-tree", "--name-only", "HEAD"}), ".gitignore\nREADME.md\n");
  // An empty status means both files went into the first commit and nothing else was left in the
  // folder.
  EXPECT_EQ(h.git(dir, {"status", "--porcelain"}), "");
}

TEST(ProjectNew, RefusedNamesAndValues) {
  Home h;
  fs::create_directories(h.home + "/taken");
  writeFile(h.home + "/file", "");
  // The length limit is tested from both sides: 65 letters are refused here and 64 are accepted
  // below. Leaving the name out is handled like a bad one, and a plain file blocks a name just as
  // a folder does.
  struct Case {
    std::vector<std::string> args;
    json reply;
  } cases[] = {
      {{"-name", "my-app.git"}, failure("exists", kNameRule)},
      {{"-name", ".hidden"}, failure("exists", kNameRule)},
      {{"-name", std::string(65, 'a')}, failure("exists", kNameRule)},
      {{"-name", "a/b"}, failure("exists", kNameRule)},
      {{"-name", ".."}, failure("exists", kNameRule)},
      {{}, failure("exists", kNameRule)},
      {{"-name", "taken"}, failure("exists", "there is already a folder called taken on this server")},
      {{"-name", "file"}, failure("exists", "there is already a folder called file on this server")},
      {{"-name", "ok", "-github", "Public"}, failure("usage", "github must be none, private or public")},
  };
  for (auto& c : cases) {
    std::vector<std::string> args{"project", "new"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(h.vlhostJson(args), c.reply) << args.back();
  }
  // The -github value is checked before anything is created, so a good name with a bad value
  // leaves no folder.
  EXPECT_FALSE(fs::exists(h.home + "/ok"));
  EXPECT_TRUE(fs::exists(h.home + "/" + std::string(64, 'a')) == false);
  EXPECT_EQ(h.vlhostJson({"project", "new", "-name", std::string(64, 'a')})["ok"], true);

  // The same holds for a missing gh: the command is refused as a whole instead of making a local
  // project without its repository.
  if (!systemGH()) {
    EXPECT_EQ(h.vlhostJson({"project", "new", "-name", "gh-less", "-github", "private"}),
              failure("no_gh", "GitHub's tool is not installed on this server"));
    EXPECT_FALSE(fs::exists(h.home + "/gh-less"));
  }

  // a home folder that is a file: the folder cannot be made
  h.env["HOME"] = h.home + "/file";
  json r = h.vlhostJson({"project", "new", "-name", "x"});
  EXPECT_EQ(r["code"], "mkdir");
  // The new folder's parent is a regular file, and the system's reason for that has to appear in
  // the reply.
  EXPECT_NE(r["error"].get<std::string>().find("not a directory"), std::string::npos) << r;
}

TEST(ProjectNew, GitHubRepositoryAndItsFailures) {
  if (systemGH()) GTEST_SKIP() << "gh is installed in a system folder";
  Home h;
  // At this point the local project exists, so a failure of gh does not undo it: the reply stays
  // ok and the note quotes the last three of the four lines.
  ghShim(h, "'repo create') echo line1; echo line2; echo line3; echo 'HTTP 422: name already exists'; exit 1;;\n");
  json r = h.vlhostJson({"project", "new", "-name", "web", "-github", "public"});
  EXPECT_EQ(r, (json{{"note", "Created on the server, but GitHub said: line2\nline3\nHTTP 422: name already exists"},
                     {"ok", true},
                     {"path", h.home + "/web"}}));
  EXPECT_EQ(ghArgs(h), "repo\ncreate\nweb\n--public\n--source\n" + h.home + "/web\n--remote\norigin\n--push\n");

  ghShim(h, "'repo create') exit 0;;\n");
  EXPECT_EQ(h.vlhostJson({"project", "new", "-name", "priv", "-github", "private"})["note"], "");
  EXPECT_EQ(ghArgs(h), "repo\ncreate\npriv\n--private\n--source\n" + h.home + "/priv\n--remote\norigin\n--push\n");

  // no git identity: the first commit fails, the repository is made but nothing pushed
  writeFile(h.root + "/nobody.gitconfig", "[user]\n\tuseConfigOnly = true\n");
  h.env["GIT_CONFIG_GLOBAL"] = h.root + "/nobody.gitconfig";
  r = h.vlhostJson({"project", "new", "-name", "anon", "-github", "public"});
  EXPECT_EQ(r["ok"], true);
  // The arguments end before --push, since without a commit there is nothing to push.
  EXPECT_EQ(ghArgs(h), "repo\ncreate\nanon\n--public\n--source\n" + h.home + "/anon\n--remote\norigin\n");
  EXPECT_TRUE(fs::exists(h.home + "/anon/.git"));
}

TEST(ProjectNew, GitThatCannotInitialiseLeavesNoFolder) {
  Home h;
  // The shim repeats its arguments, so the reply shows both attempts in order: first init with -b
  // main, then plain init after the first has failed.
  h.shim("git", "echo \"init failed: $*\"; exit 1\n");
  EXPECT_EQ(h.vlhostJson({"project", "new", "-name", "p"}),
            failure("git", "init failed: init -b main\ninit failed: init"));
  EXPECT_FALSE(fs::exists(h.home + "/p"));

  // an old git that does not know -b: the plain form is used
  h.shim("git", "[ \"$1 $2\" = 'init -b' ] && { echo 'unknown switch'; exit 129; }\nexec /usr/bin/git \"$@\"\n");
  // The shim refuses just the form with -b and hands the rest to git by its full path, which keeps
  // it from calling itself. A project with its first commit shows that the fallback was taken.
  EXPECT_EQ(h.vlhostJson({"project", "new", "-name", "old"})["ok"], true);
  EXPECT_EQ(h.git(h.home + "/old", {"log", "--format=%s"}), "Start old\n");
}

TEST(ProjectFiles, RankingFromGitAndFromAWalk) {
  Home h;
  auto files = [&](const std::string& dir, const std::string& q) {
    return h.vlhostJson({"project", "files", "-dir", dir, "-q", q})["files"];
  };
  // For the query "read" these names cover three ranks. README.md, read5.txt and read6.txt begin
  // with it, .env.read and docs/thread.c contain it in the name, and src/reader/x.c has it in a
  // folder only. read5.txt lies five folders down and read6.txt six, on either side of the depth
  // limit of the walk.
  std::vector<std::string> tree = {"README.md", "docs/thread.c", "src/reader/x.c", "other.txt",
                                   "deep/1/2/3/4/read5.txt", "deep/1/2/3/4/5/read6.txt", ".env.read"};
  std::vector<std::string> skipped = {"node_modules/read.js", "vendor/read.go", "dist/read.js", "build/read.o",
                                      ".cache/read", "src/.hidden/read.md"};
  // as a git project (untracked files count, ignored ones do not) and as a plain folder
  std::string repo = h.repo("proj");
  std::string plain = h.home + "/plain";
  for (const auto& f : tree) {
    writeFile(repo + "/" + f, "x");
    writeFile(plain + "/" + f, "x");
  }
  // These go into the plain folder alone, because there the program has no ignore rules from git
  // and must leave them out by folder name.
  for (const auto& f : skipped) writeFile(plain + "/" + f, "x");
  // Nothing here is committed apart from the first README.md, so git has to be asked for untracked
  // files as well, minus the ignored one.
  writeFile(repo + "/.gitignore", "ignored-read\n");
  writeFile(repo + "/ignored-read", "x");

  // name begins with the query, then name contains it, then only the path; shorter first within each
  EXPECT_EQ(files(repo, "  READ "), (json{"README.md", "deep/1/2/3/4/read5.txt", "deep/1/2/3/4/5/read6.txt",
                                          ".env.read", "docs/thread.c", "src/reader/x.c"}));
  // the walk skips dependency, build and hidden folders and stops five folders down
  EXPECT_EQ(files(plain, "read"), (json{"README.md", "deep/1/2/3/4/read5.txt", ".env.read", "docs/thread.c",
                                        "src/reader/x.c"}));
  // no query: shortest paths first
  json all = files(plain, "");
  // One name of the tree is missing, the file six folders down. .env.read is included: hidden
  // folders are skipped, hidden files are not.
  ASSERT_EQ(all.size(), tree.size() - 1);
  for (size_t i = 1; i < all.size(); i++)
    EXPECT_LE(all[i - 1].get<std::string>().size(), all[i].get<std::string>().size()) << all;
  EXPECT_EQ(files(plain, "nothing-matches"), json::array());
  // Inside a repository the search is limited to the folder given, and the paths are relative to
  // it.
  EXPECT_EQ(files(repo + "/src", "x"), (json{"reader/x.c"}));

  // A missing folder, a relative path, a file and an empty value all give an empty list rather
  // than an error.
  for (const std::string& bad : {h.home + "/missing", std::string("plain"), plain + "/README.md", std::string()})
    EXPECT_EQ(files(bad, "read"), json::array()) << bad;

  // at most 20 answers
  for (int i = 0; i < 30; i++) writeFile(plain + "/many/f" + std::to_string(i), "x");
  // Thirty files match through their folder name "many", and the list is cut at twenty.
  EXPECT_EQ(files(plain, "many").size(), 20u);
}

TEST(ProjectFiles, WalkStopsAtFiveThousandCandidates) {
  Home h;
  std::string dir = h.home + "/big";
  fs::create_directories(dir);
  // The zero-padded numbers make the order of the names the same as the order of the numbers.
  for (int i = 0; i < 5010; i++) {
    char name[16];
    snprintf(name, sizeof name, "f%05d", i);
    std::ofstream(dir + "/" + name);
  }
  // Counting starts at zero, so f04999 is the 5000th file and still a candidate, while f05000 is
  // the 5001st and is not found even though it exists. This relies on the walk taking the names in
  // sorted order.
  EXPECT_EQ(h.vlhostJson({"project", "files", "-dir", dir, "-q", "f04999"}), (json{{"files", {"f04999"}}, {"ok", true}}));
  EXPECT_EQ(h.vlhostJson({"project", "files", "-dir", dir, "-q", "f05000"})["files"], json::array());
}

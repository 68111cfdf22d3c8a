// The shared ground of every command group, in-process: folder, files, caches, runners.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_write.h"
#include "cache.h"
#include "file_read.h"
#include "json.h"
#include "paths.h"
#include "programs.h"
#include "system.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Exercises the cache, atomic writes, line reading, git folder discovery and program runs directly
// in the test process. The fixture points HOME at a fresh temporary folder, so paths the code
// derives from it land there, and put creates input files below it. TearDown restores HOME and
// clears the fake clock and the fake system root, which would otherwise reach into later tests.
// The Run tests need no files and do without the fixture.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", oldHome.c_str(), 1);
    vlhost::setTestNow(std::nullopt);
    vlhost::setTestRoot(std::nullopt);
  }
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(home + "/" + rel).parent_path());
    std::ofstream(home + "/" + rel, std::ios::binary) << text;
  }
  vltest::TempDir tmp{"vlhost-common"};
  // home copies the path from tmp, so tmp has to be declared above it.
  std::string home = tmp.path(), oldHome;
};
}  // namespace

TEST_F(TempHome, CacheAge) {
  vlhost::setTestNow(1000000);
  vlhost::Json in = vlhost::Json::object();
  in["at"] = 1000000 - 3600;
  in["v"] = "<x>";
  vlhost::writeCache("github", in);
  auto text = vlhost::readFile(vlhost::cachePath("github"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"at\":996400,\"v\":\"\\u003cx\\u003e\"}");
  struct stat st;
  ASSERT_EQ(stat(vlhost::cachePath("github").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home + "/.vlhost/cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  vlhost::Json got;
  EXPECT_TRUE(vlhost::readCache("github", 3600, got));  // exactly maxAge: fresh
  EXPECT_EQ(got["v"], "<x>");
  EXPECT_FALSE(vlhost::readCache("github", 3599, got));  // one second more: stale

  // These are broken JSON, a missing time, a time stored as text and a list instead of an object.
  // The huge age limit rules out staleness as the reason: even a time of 0 would be 1,000,000
  // seconds old, well below 1 << 30.
  for (const char* bad : {"{not json", "{\"v\":1}", "{\"at\":\"1\"}", "[1]"}) {
    put(".vlhost/cache/github.json", bad);
    EXPECT_FALSE(vlhost::readCache("github", 1 << 30, got)) << bad;
    vlhost::writeCache("github", in);  // the next write replaces it
    EXPECT_TRUE(vlhost::readCache("github", 3600, got)) << bad;
  }
  // no temporary file left behind
  int files = 0;
  for (auto& e : fs::directory_iterator(home + "/.vlhost/cache")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(TempHome, AtomicWriteNeverFollowsOrMixes) {
  std::string target = home + "/f";
  std::string err;
  ASSERT_TRUE(vlhost::writeFileAtomic(target, "one", &err)) << err;
  EXPECT_EQ(*vlhost::readFile(target), "one");
  // a failed write leaves the old file: the folder is not writable for the temporary file
  std::string ro = home + "/ro";
  fs::create_directory(ro);
  std::ofstream(ro + "/f") << "old";
  chmod(ro.c_str(), 0500);
  // Root ignores the folder's permission bits, so the write would succeed and the check is
  // skipped.
  if (geteuid() != 0) {
    EXPECT_FALSE(vlhost::writeFileAtomic(ro + "/f", "new", &err));
    EXPECT_NE(err.find("permission denied"), std::string::npos) << err;
    EXPECT_EQ(*vlhost::readFile(ro + "/f"), "old");
  }
  // Write permission returns so that the temporary tree can be removed.
  chmod(ro.c_str(), 0700);
  // many writers at once: every reader sees one whole version
  std::vector<pid_t> kids;
  for (int i = 0; i < 8; ++i) {
    pid_t p = fork();
    if (p == 0) {
      // Each child writes a body of one repeated letter, a to h, so a mix of two versions would
      // show as a second letter.
      std::string body(100000, static_cast<char>('a' + i));
      for (int k = 0; k < 20; ++k) vlhost::writeFileAtomic(target, body);
      // _exit skips the destructors and the rest of the test run, which would otherwise delete the
      // shared temporary folder under the parent.
      _exit(0);
    }
    kids.push_back(p);
  }
  for (int k = 0; k < 200; ++k) {
    auto t = vlhost::readFile(target);
    ASSERT_TRUE(t);
    // Three bytes are the initial "one", seen until the first child has replaced it.
    if (t->size() == 3) continue;
    ASSERT_EQ(t->size(), 100000u);
    EXPECT_EQ(t->find_first_not_of((*t)[0]), std::string::npos);
  }
  // The children must be finished before the count, since a write in progress could still have its
  // temporary file in the folder.
  for (pid_t p : kids) waitpid(p, nullptr, 0);
  int files = 0;
  for (auto& e : fs::directory_iterator(home)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(TempHome, ReadLines) {
  std::vector<std::string> lines;
  std::string err;
  // A missing file counts as success with no lines, unlike an unreadable one.
  EXPECT_TRUE(vlhost::readLines(home + "/missing", lines, &err));
  EXPECT_TRUE(lines.empty());

  put("a", "one\r\ntwo\n\nlast");
  EXPECT_TRUE(vlhost::readLines(home + "/a", lines, &err));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last"}));

  // The line is exactly at the limit, and its carriage return does not count towards it.
  put("max", std::string(vlhost::kMaxLine, 'x') + "\r\nafter\n");
  EXPECT_TRUE(vlhost::readLines(home + "/max", lines, &err));
  EXPECT_EQ(lines.size(), 2u);

  put("long", "first\n" + std::string(vlhost::kMaxLine + 1, 'x') + "\nafter\n");
  EXPECT_FALSE(vlhost::readLines(home + "/long", lines, &err));
  EXPECT_NE(err.find("line longer than 1 MiB"), std::string::npos);
  // Lines before the overlong one are kept and reading stops there, so "after" is not returned.
  // This overload gives no error.
  EXPECT_EQ(vlhost::readLines(home + "/long"), std::vector<std::string>{"first"});

  if (geteuid() != 0) {
    chmod((home + "/a").c_str(), 0);
    EXPECT_FALSE(vlhost::readLines(home + "/a", lines, &err));
    EXPECT_NE(err.find("permission denied"), std::string::npos);
  }
  EXPECT_FALSE(vlhost::readLines(home, lines, &err));  // a folder is no file
}

TEST_F(TempHome, HomeFromPasswdSeam) {
  // The second row carries the current user's id, so a lookup by id would yield /from/passwd and
  // the last check would notice it.
  put("root/etc/passwd", "x:x:99999:1::/nowhere:/bin/sh\nme:x:" + std::to_string(getuid()) + ":1::/from/passwd:/bin/sh\n");
  vlhost::setTestRoot(home + "/root");
  EXPECT_EQ(vlhost::sysPath("/etc/passwd"), home + "/root/etc/passwd");
  EXPECT_EQ(vlhost::homeDir(), home);  // HOME wins
}

TEST(Run, QuietAndLoginRun) {
  auto ok = vlhost::quiet("/", 10s, "sh", {"-c", "printf ' out\\n'; printf 'err\\377\\376x\\n' >&2; pwd; echo $GIT_TERMINAL_PROMPT $NO_COLOR"});
  EXPECT_FALSE(ok.error);
  // The leading space is trimmed, error output is joined to normal output, and the two invalid
  // bytes \377\376 collapse into one question mark. The final "0 1" shows the values quiet sets
  // for the two variables.
  EXPECT_EQ(ok.output, "out\nerr?x\n/\n0 1");

  auto fail = vlhost::quiet("", 10s, "sh", {"-c", "echo no; exit 3"});
  EXPECT_EQ(fail.error.value_or(""), "exit status 3");
  EXPECT_EQ(fail.output, "no");
  EXPECT_EQ(fail.exitCode, 3);

  auto missing = vlhost::quiet("", 10s, "no-such-program-vl", {});
  EXPECT_EQ(missing.error.value_or(""), "exec: \"no-such-program-vl\": executable file not found in $PATH");

  // the limit stops the program and whatever it started, output or not
  auto slow = vlhost::quiet("", 300ms, "sh", {"-c", "echo started; sleep 30 & sleep 30"});
  EXPECT_TRUE(slow.timedOut);
  // "started" was printed before the limit, yet a timed-out run returns no output; lastLines then
  // falls back to the error text.
  EXPECT_EQ(slow.output, "");
  EXPECT_EQ(slow.error.value_or(""), vlhost::kTookTooLong);
  EXPECT_EQ(vlhost::lastLines(slow, 3), vlhost::kTookTooLong);

  // a program that ends but leaves a child holding its output is done
  auto daemon = vlhost::quiet("", 20s, "sh", {"-c", "echo hi; sleep 5 &"});
  EXPECT_FALSE(daemon.timedOut);
  EXPECT_EQ(daemon.output, "hi");

  setenv("SHELL", "/bin/sh", 1);
  // Only standard output comes back, with its newline kept, and exit status 4 does not discard it.
  EXPECT_EQ(vlhost::loginRun(10s, "echo a; echo b >&2; exit 4"), "a\n");
}

TEST(Run, SmallHelpers) {
  EXPECT_EQ(vlhost::lastLines("a\nb\nc", 2), "b\nc");
  // A final newline opens an empty last line, so the last two lines here are "b" and the empty
  // one.
  EXPECT_EQ(vlhost::lastLines("a\nb\n", 2), "b\n");
  EXPECT_EQ(vlhost::lastLines("a", 5), "a");
  struct S {
    std::string in, want;
  } slugs[] = {{"https://github.com/Owner/Repo.git\n", "Owner/Repo"},
               {"git@github.com:owner/repo", "owner/repo"},
               {"ssh://git@github.com/o/r/extra", "o/r"},
               {"https://gitlab.com/o/r", ""},
               {"https://github.com/onlyowner", ""}};
  // The .git ending, the newline and further path parts are dropped; another host or a missing
  // repository name gives an empty string.
  for (auto& s : slugs) EXPECT_EQ(vlhost::slugOf(s.in), s.want) << s.in;
}

TEST_F(TempHome, GitDirsAndBranch) {
  put("b/.git/HEAD", "ref: refs/heads/main\n");
  put("src/A/.git/HEAD", "0123456789abcdef\n");
  put("src/group/deep/.git/HEAD", "ref: refs/heads/x\n");
  put(".hidden/.git/HEAD", "ref: refs/heads/h\n");
  put("src/wt/.git", "gitdir: /nowhere\n");
  put("notaproject/file", "");
  auto dirs = vlhost::gitDirs(home);
  // The result is sorted and includes hidden folders and a .git that is a file. src/group/deep is
  // absent because it lies three levels below home, while src/A at two is found.
  EXPECT_EQ(dirs, (std::vector<std::string>{home + "/.hidden/.git", home + "/b/.git", home + "/src/A/.git", home + "/src/wt/.git"}));
  EXPECT_EQ(vlhost::branchOf(home + "/b"), "main");
  // HEAD holds a bare hash instead of a branch reference, so its first seven characters stand in
  // for the name.
  EXPECT_EQ(vlhost::branchOf(home + "/src/A"), "0123456");
  EXPECT_EQ(vlhost::branchOf(home + "/src/wt"), "");  // git cannot read it either
  EXPECT_EQ(vlhost::dirtyCount(home + "/notaproject"), 0);
}

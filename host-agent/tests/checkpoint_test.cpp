// Checkpoints and undo on real git repositories.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "checkpoint.h"
#include "vlhost_fixture.h"

namespace fs = std::filesystem;
using vlhost_test::readText;
using vlhost_test::writeText;
using namespace vlhost;

namespace {

// Runs checkpoint, snapshot and undoTo against a small repository made by the real git, and uses
// git again to see what changed. Repo sets up an isolated home with one commit, and its git method
// passes commands through sh, which returns the output without trailing newlines and spaces. A
// test usually records HEAD, branch or index, calls the code under test, then compares.
// Checkpoints are found through their refs below refs/vlhost/ followed by the agent name.
std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}


struct Repo {
  vlhost_test::TempHome tmp{"vlckpt"};
  // Members are initialised in declaration order, so tmp must stay above home, which copies its
  // path.
  fs::path home = tmp.dir, dir;
  Repo() {
    // These two settings come before the first git call so that the machine's own git
    // configuration cannot change names, the default branch or ignore rules.
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_CONFIG_GLOBAL", (home / ".gitconfig").c_str(), 1);
    writeText(home / ".gitconfig", "[user]\n\tname = Ann\n\temail = ann@example.com\n[init]\n\tdefaultBranch = main\n");
    dir = home / "proj";
    fs::create_directories(dir);
    git("init -q");
    writeText(dir / "a.txt", "one\n");
    writeText(dir / ".gitignore", "*.log\n");
    git("add -A");
    git("commit -qm first");
  }
  // Error output is merged in, so a failing git command shows up as a mismatch in the comparing
  // test. The arguments pass through a shell, which is why formats with parentheses or bars are
  // quoted by the callers.
  std::string git(const std::string& args) { return sh("git -C " + dir.string() + " " + args + " 2>&1"); }
};

}  // namespace

TEST(Checkpoint, RecordsTheWorkingTreeWithoutMovingAnything) {
  Repo r;
  writeText(r.dir / "a.txt", "changed\n");
  writeText(r.dir / "new.txt", "untracked\n");
  writeText(r.dir / "debug.log", "ignored\n");
  writeText(r.dir / "staged.txt", "staged\n");
  r.git("add staged.txt");
  std::string head = r.git("rev-parse HEAD"), cached = r.git("diff --cached"), branch = r.git("branch --show-current");

  std::string commit = checkpoint(r.dir.string(), "ag1");
  ASSERT_EQ(commit.size(), 40u) << commit;
  EXPECT_EQ(r.git("rev-parse HEAD"), head);
  EXPECT_EQ(r.git("branch --show-current"), branch);
  EXPECT_EQ(r.git("diff --cached"), cached);
  // The leading space of " M a.txt" survives because sh trims the end only; it marks a change that
  // is in the working tree but not staged.
  EXPECT_EQ(r.git("status --porcelain"), " M a.txt\nA  staged.txt\n?? new.txt");

  std::string ref = r.git("for-each-ref '--format=%(refname)' refs/vlhost/ag1/");
  // The label in this literal serves for its length alone. "refs/vlhost/ag1/" takes 16 characters
  // and the date 8 more, which puts the T at index 24.
  EXPECT_TRUE(ref.size() == std::string("refs/vlhost/ag1/20240101T000000.000000000").size()) << ref;
  EXPECT_EQ(ref.substr(0, 16), "refs/vlhost/ag1/");
  EXPECT_EQ(ref[24], 'T');
  EXPECT_EQ(r.git("rev-parse " + ref), commit);
  // An empty parent list means the checkpoint is a root commit, separate from the branch's
  // history.
  EXPECT_EQ(r.git("log -1 --format=%P " + commit), "");
  EXPECT_EQ(r.git("log -1 '--format=%an|%cn|%ae|%s' " + commit),
            "Velmora|Velmora|" + r.git("log -1 --format=%ce " + commit) + "|Velmora checkpoint: " + ref.substr(16));
  // The tree holds the untracked new.txt as well as the staged file, while debug.log is left out
  // by the *.log rule.
  EXPECT_EQ(r.git("ls-tree --name-only " + commit), ".gitignore\na.txt\nnew.txt\nstaged.txt");
  EXPECT_EQ(r.git("show " + commit + ":a.txt"), "changed");
  // no private index is left behind
  for (auto& e : fs::directory_iterator(r.home / ".vlhost" / "agents" / "ag1"))
    EXPECT_EQ(e.path().filename().string().find("index"), std::string::npos) << e.path();
}

TEST(Checkpoint, KeepsFiftyRefsOldestFirst) {
  Repo r;
  std::string c;
  // snapshot returns an error text, so an empty optional means success and c receives the commit.
  ASSERT_FALSE(snapshot(r.dir.string(), "ag", "before-undo-20240101T000000", c));
  // With the before-undo ref this makes 52 refs. Keeping 50 drops two, and those are the stamps
  // ending in second 00 and 01, although before-undo was created first.
  for (int i = 0; i < 51; ++i) {
    char label[64];
    snprintf(label, sizeof label, "20240101T0000%02d.000000000", i);
    ASSERT_FALSE(snapshot(r.dir.string(), "ag", label, c));
  }
  std::string refs = r.git("for-each-ref '--format=%(refname)' refs/vlhost/ag/");
  // sh has removed the last newline, so 50 refs are separated by 49 newlines.
  EXPECT_EQ(std::count(refs.begin(), refs.end(), '\n') + 1, 50);
  EXPECT_EQ(refs.find("20240101T000000.000000000"), std::string::npos);
  EXPECT_EQ(refs.find("20240101T000001.000000000"), std::string::npos);
  EXPECT_NE(refs.find("before-undo-"), std::string::npos);  // kept while time-stamped refs remain
}

TEST(Checkpoint, UntrackedLimitsAtTheirBoundaries) {
  Repo r;
  std::string c;
  {  // a sparse file just over the per-file limit stops it; a link to it does not count
    std::ofstream big(r.dir / "big.bin");
    big.close();
    // 26214401 is 25 MiB plus one byte. Resizing sets the length without writing that much data.
    fs::resize_file(r.dir / "big.bin", 26214401);
  }
  auto e = snapshot(r.dir.string(), "ag", "l1", c);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "a large untracked file; no checkpoint");
  fs::rename(r.dir / "big.bin", r.home / "big.bin");
  fs::create_symlink(r.home / "big.bin", r.dir / "link.bin");
  EXPECT_FALSE(snapshot(r.dir.string(), "ag", "l2", c));

  fs::remove(r.dir / "link.bin");
  // Each part stays below the per-file limit, so the refusal must come from the sum: 9 times
  // 24,000,000 is 216,000,000 bytes.
  for (int i = 0; i < 9; ++i) {
    std::ofstream f(r.dir / ("part" + std::to_string(i)));
    f.close();
    fs::resize_file(r.dir / ("part" + std::to_string(i)), 24000000);
  }
  e = snapshot(r.dir.string(), "ag", "l3", c);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "untracked files too large for a checkpoint");
  // The parts have to go first, or their total size would still refuse the snapshots that test the
  // file count.
  for (int i = 0; i < 9; ++i) fs::remove(r.dir / ("part" + std::to_string(i)));

  fs::create_directories(r.dir / "many");
  // Nothing else is untracked at this point, so 19,999 files pass and the extra one makes 20,000,
  // which is refused.
  for (int i = 0; i < 19999; ++i) std::ofstream(r.dir / "many" / std::to_string(i)).close();
  EXPECT_FALSE(snapshot(r.dir.string(), "ag", "l4", c));
  std::ofstream(r.dir / "many" / "one-more").close();
  e = snapshot(r.dir.string(), "ag", "l5", c);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "too many untracked files for a checkpoint");
}

TEST(Checkpoint, UndoRestoresAndCanBeUndone) {
  Repo r;
  writeText(r.dir / "keep.log", "ignored stays\n");
  writeText(r.dir / "gone.txt", "will be deleted\n");
  std::string at = checkpoint(r.dir.string(), "ag");
  ASSERT_EQ(at.size(), 40u);
  std::string head = r.git("rev-parse HEAD");
  std::string cached = r.git("diff --cached");

  // One edit, one deletion and one addition cover the three ways a file can differ from the
  // checkpoint. gone.txt was never committed, so its text can come back only from the checkpoint.
  writeText(r.dir / "a.txt", "edited by the agent\n");
  fs::remove(r.dir / "gone.txt");
  writeText(r.dir / "sub" / "added.txt", "new\n");

  std::string saved;
  // saved receives a commit of the state just before the undo, which the second undoTo below uses
  // to bring the agent's changes back.
  ASSERT_FALSE(undoTo(r.dir.string(), "ag", at, saved));
  EXPECT_EQ(saved.size(), 40u);
  EXPECT_EQ(readText(r.dir / "a.txt"), "one\n");
  EXPECT_EQ(readText(r.dir / "gone.txt"), "will be deleted\n");
  EXPECT_FALSE(fs::exists(r.dir / "sub" / "added.txt"));
  EXPECT_EQ(readText(r.dir / "keep.log"), "ignored stays\n");
  EXPECT_EQ(r.git("rev-parse HEAD"), head);
  EXPECT_EQ(r.git("diff --cached"), cached);
  EXPECT_NE(r.git("for-each-ref '--format=%(refname)' refs/vlhost/ag/").find("before-undo-"), std::string::npos);

  std::string again;
  ASSERT_FALSE(undoTo(r.dir.string(), "ag", saved, again));
  EXPECT_EQ(readText(r.dir / "a.txt"), "edited by the agent\n");
  EXPECT_EQ(readText(r.dir / "sub" / "added.txt"), "new\n");
  EXPECT_FALSE(fs::exists(r.dir / "gone.txt"));
}

TEST(Checkpoint, UndoRefusals) {
  Repo r;
  std::string other = checkpoint(r.dir.string(), "other");
  std::string saved;
  // The first commit has 40 characters but upper-case letters, and the second is too short; both
  // fail on their form. A real checkpoint of another agent and a well-formed hash that does not
  // exist get the same answer.
  struct Case {
    std::string dir, agent, commit, error;
  } cases[] = {
      {r.dir.string(), "ag", "ABCDEF" + std::string(34, '0'), "unknown checkpoint"},
      {r.dir.string(), "ag", "123", "unknown checkpoint"},
      {r.dir.string(), "ag", other, "that checkpoint does not belong to this chat"},
      {r.dir.string(), "ag", std::string(40, 'a'), "that checkpoint does not belong to this chat"},
      {r.home.string(), "ag", std::string(40, 'a'), "not a git project"},
  };
  for (const auto& c : cases) {
    auto e = undoTo(c.dir, c.agent, c.commit, saved);
    ASSERT_TRUE(e) << c.commit;
    EXPECT_EQ(*e, c.error) << c.commit;
  }
  EXPECT_EQ(checkpoint(r.home.string(), "ag"), "");  // outside a work tree: no checkpoint
}

TEST(Checkpoint, UndoNeverFollowsALinkedFolderOut) {
  Repo r;
  std::string at = checkpoint(r.dir.string(), "ag");
  writeText(r.dir / "sub" / "victim.txt", "added\n");
  // This checkpoint contains sub/victim.txt while the first does not, so going back to the first
  // calls for deleting that path.
  std::string mid = checkpoint(r.dir.string(), "ag");
  ASSERT_EQ(mid.size(), 40u);
  // the added file's folder is swapped for a link to a folder outside the project
  writeText(r.home / "outside" / "victim.txt", "must survive\n");
  fs::remove_all(r.dir / "sub");
  // The link reuses the folder's name, so a plain delete of sub/victim.txt would land on the file
  // outside.
  fs::create_directory_symlink(r.home / "outside", r.dir / "sub");
  std::string saved;
  // The result is ignored on purpose: undoTo may refuse or succeed, as long as the outside file is
  // untouched.
  undoTo(r.dir.string(), "ag", at, saved);
  EXPECT_EQ(readText(r.home / "outside" / "victim.txt"), "must survive\n");
}

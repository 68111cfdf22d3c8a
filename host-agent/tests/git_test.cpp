// vlhost git against real git: status, diffs, commits, pushes to a local bare
// remote, and pushes that would need a password failing instead of waiting.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "fs_git_harness.h"
#include "fsgit.h"
#include "sshd_fixture.h"
#include "wait.h"

using namespace fsgit_test;
using nlohmann::json;

namespace {

// Real git, isolated from the machine's and the user's configuration.
class GitCommand : public ::testing::Test {
 protected:
  TempDir home;
  std::string repo;

  void SetUp() override {
    setenv("HOME", home.path().c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_CONFIG_GLOBAL", (home / "gitconfig").c_str(), 1);
    for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_ASKPASS", "SSH_ASKPASS",
                          "GIT_TERMINAL_PROMPT", "GIT_PAGER", "GIT_SSH_COMMAND"})
      unsetenv(v);
    writeFile(home / "gitconfig",
              "[user]\n\tname = Test\n\temail = test@example.invalid\n[init]\n\tdefaultBranch = main\n"
              "[advice]\n\tdetachedHead = false\n");
    repo = home / "proj";
    git({"init", "-q", repo});
  }

  std::string git(const std::vector<std::string>& args, const std::string& in = "") {
    std::vector<std::string> a{"-C", repo};
    if (!args.empty() && args[0] == "init") a.clear();
    a.insert(a.end(), args.begin(), args.end());
    Outcome r = runProgram("git", a, in);
    EXPECT_EQ(r.status, 0) << "git " << args[0] << ": " << r.err;
    return r.out;
  }

  void commitAll(const std::string& msg) {
    git({"add", "-A"});
    git({"commit", "-q", "-m", msg});
  }

  Outcome vl(const std::vector<std::string>& args) { return runVlhost(args); }
};

// Answers every HTTP request with 401, as a server that wants credentials does.
class Http401 {
 public:
  Http401() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Http401() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port = 0;
  std::atomic<int> requests{0};

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 5000) <= 0) break;
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      ++requests;
      const char* resp =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"test\"\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!write(c, resp, strlen(resp));
      close(c);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr const char* kCannotSignIn =
    "The server could not sign in to the remote. Give this server access there (a key or a stored login), then push "
    "again.";

}  // namespace

TEST_F(GitCommand, OrderOfChecks) {
  TempDir plain;
  struct Case {
    std::vector<std::string> args;
    std::string code, error;
  } cases[] = {
      {{"git"}, "usage", "git needs status or diff"},
      {{"git", "status", "-bogus"}, "usage", ""},
      {{"git", "status", "-help"}, "usage", ""},
      {{"git", "status", "-dir", plain.path()}, "bad_dir", "not a git project"},
      {{"git", "bogus", "-dir", plain.path()}, "bad_dir", "not a git project"},
      {{"git", "bogus", "-dir", repo}, "usage", "unknown git subcommand"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "none");
    expectFailureReply(vl(c.args), c.code, c.error);
  }
}

TEST_F(GitCommand, StatusListsEveryChange) {
  Outcome r = vl({"git", "status", "-dir", repo});
  ASSERT_EQ(r.status, 0) << r.out;
  // no commit yet: the branch still comes from HEAD
  EXPECT_EQ(r.out, "{\"branch\":\"main\",\"files\":[],\"ok\":true,\"remote\":false}\n");

  writeFile(repo + "/old.txt", "one\ntwo\nthree\nfour\n");
  writeFile(repo + "/keep.txt", "keep\n");
  commitAll("first");
  r = vl({"git", "status", "-dir", repo});
  EXPECT_EQ(r.out, "{\"branch\":\"main\",\"files\":[],\"ok\":true,\"remote\":false}\n");

  git({"mv", "old.txt", "new.txt"});
  writeFile(repo + "/keep.txt", "changed\n");
  std::filesystem::create_directories(repo + "/fresh/deep");
  writeFile(repo + "/fresh/deep/a.txt", "a");
  writeFile(repo + "/fresh/b c.txt", "b");
  writeFile(repo + "/-lead", "x");
  r = vl({"git", "status", "-dir", repo});
  ASSERT_EQ(r.status, 0) << r.out;
  json j = r.reply();
  std::map<std::string, std::string> got;
  for (auto& f : j["files"]) got[f["path"]] = f["status"];
  // a rename by its new name, with the name it came from beside it
  std::map<std::string, std::string> want{{"new.txt", "R"},
                                          {"keep.txt", "M"},
                                          {"fresh/deep/a.txt", "??"},
                                          {"fresh/b c.txt", "??"},
                                          {"-lead", "??"}};
  EXPECT_EQ(got, want) << r.out;
  // a field order of path, then status
  EXPECT_NE(r.out.find("{\"path\":\"keep.txt\",\"status\":\"M\"}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"path\":\"new.txt\",\"from\":\"old.txt\",\"status\":\"R\"}"), std::string::npos) << r.out;

  git({"checkout", "-q", "-b", "feature/x"});
  EXPECT_EQ(vl({"git", "status", "-dir", repo}).reply()["branch"], "feature/x");
}

TEST_F(GitCommand, DiffAgainstHeadAndFallbacks) {
  writeFile(repo + "/README.md", "hello\n");
  writeFile(repo + "/same.txt", "unchanged\n");
  commitAll("first");
  writeFile(repo + "/README.md", "hello\nworld\n");
  writeFile(repo + "/untracked.txt", "brand new\n");
  writeFile(repo + "/bytes.txt", "ok \xff\xfe end\n");

  auto diffOf = [&](const std::string& p) { return vl({"git", "diff", "-dir", repo, "-path", p}); };
  Outcome r = diffOf("README.md");
  ASSERT_EQ(r.status, 0) << r.out;
  json j = r.reply();
  EXPECT_NE(j["diff"].get<std::string>().find("+world"), std::string::npos);
  EXPECT_EQ(j["truncated"], false);

  for (std::string p : {"untracked.txt", "same.txt"}) {
    j = diffOf(p).reply();
    EXPECT_NE(j["diff"].get<std::string>().find("--- /dev/null"), std::string::npos) << p;
  }
  EXPECT_NE(diffOf("bytes.txt").reply()["diff"].get<std::string>().find("+ok ? end"), std::string::npos);
  EXPECT_NE(diffOf("src/../README.md").reply()["diff"].get<std::string>().find("+world"), std::string::npos);
  EXPECT_NE(diffOf(".").reply()["diff"].get<std::string>().find("+world"), std::string::npos);
  r = diffOf("no/such/file");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"diff\":\"\",\"ok\":true,\"truncated\":false}\n");

  for (std::string p : {"", "../x", "/etc/passwd", "a/../../x", ".."}) {
    SCOPED_TRACE(p);
    expectFailureReply(diffOf(p), "bad_path", "invalid path");
  }
  std::string big;
  while (big.size() < 500000) big += "line of an untracked file that is far too long to show\n";
  writeFile(repo + "/big.txt", big);
  j = diffOf("big.txt").reply();
  EXPECT_EQ(j["truncated"], true);
  EXPECT_EQ(j["diff"].get<std::string>().size(), 409600u);
}

TEST_F(GitCommand, DiffInAProjectWithoutCommits) {
  writeFile(repo + "/first.txt", "first\n");
  Outcome r = vl({"git", "diff", "-dir", repo, "-path", "first.txt"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.reply()["diff"].get<std::string>().find("+first"), std::string::npos);
}

TEST_F(GitCommand, CommitMessageBoundsAndFailures) {
  writeFile(repo + "/a.txt", "a\n");
  for (std::string m : {std::string(""), std::string(" \t\n "), std::string(2001, 'm')}) {
    expectFailureReply(vl({"git", "commit", "-dir", repo, "-msg", m}), "bad_message", "say in a few words what changed");
  }
  std::string exact = "  " + std::string(2000, 'm') + "\n";  // 2000 after trimming
  Outcome r = vl({"git", "commit", "-dir", repo, "-msg", exact});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.reply()["summary"].get<std::string>().find("a.txt"), std::string::npos) << r.out;
  EXPECT_EQ(git({"log", "-1", "--format=%B"}), std::string(2000, 'm') + "\n\n");

  // a message that looks like an option is still only the message
  writeFile(repo + "/b.txt", "b\n");
  r = vl({"git", "commit", "-dir", repo, "-msg", "--amend"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(git({"log", "-1", "--format=%s"}), "--amend\n");
  EXPECT_EQ(git({"rev-list", "--count", "HEAD"}), "2\n");

  r = vl({"git", "commit", "-dir", repo, "-msg", "again"});
  expectFailureReply(r, "git", "");
  EXPECT_NE(r.reply()["error"].get<std::string>().find("nothing to commit"), std::string::npos) << r.out;
}

TEST_F(GitCommand, PushToABareRemoteAndFailuresThatNeverPrompt) {
  std::string bare = home / "remote.git";
  git({"init", "-q", "--bare", bare});
  writeFile(repo + "/a.txt", "a\n");
  commitAll("first");

  Outcome r = vl({"git", "push", "-dir", repo});  // no remote yet
  expectFailureReply(r, "no_remote", "This project has no remote to push to.");

  git({"remote", "add", "origin", bare});
  r = vl({"git", "push", "-dir", repo});  // a remote, but the branch does not follow one
  expectFailureReply(r, "git",
                     "The branch main is not on the remote yet. Push it once in a terminal with: git push -u origin main");
  git({"push", "-q", "-u", "origin", "main"});
  writeFile(repo + "/b.txt", "b\n");
  ASSERT_EQ(vl({"git", "commit", "-dir", repo, "-msg", "second"}).status, 0);
  r = vl({"git", "push", "-dir", repo});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.reply()["summary"].get<std::string>().find("main -> main"), std::string::npos) << r.out;
  Outcome remoteLog = runProgram("git", {"-C", bare, "log", "-1", "--format=%s", "main"});
  EXPECT_EQ(remoteLog.out, "second\n");

  // a remote that asks for credentials: refused at once, no prompt waited for
  Http401 server;
  git({"config", "credential.helper", ""});
  git({"remote", "set-url", "origin", "http://127.0.0.1:" + std::to_string(server.port) + "/remote.git"});
  r = vl({"git", "push", "-dir", repo});
  expectFailureReply(r, "git", kCannotSignIn);
  EXPECT_GE(server.requests.load(), 1);
}

TEST_F(GitCommand, PushOverSshFailsInBatchMode) {
  vltest::SshdFixture sshd;
  try {
    sshd.start();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no test sshd here: " << e.what();
  }
  writeFile(repo + "/a.txt", "a\n");
  commitAll("first");
  git({"remote", "add", "origin",
       "ssh://" + vltest::SshdFixture::defaultUser() + "@127.0.0.1:" + std::to_string(sshd.port()) + home / "none.git"});
  git({"config", "branch.main.remote", "origin"});
  git({"config", "branch.main.merge", "refs/heads/main"});
  // an unknown host key and no key that is let in: both would ask a person
  Outcome r = vl({"git", "push", "-dir", repo});
  expectFailureReply(r, "git",
                     "The server does not know the remote's identity yet. Connect to the remote once from a terminal "
                     "on the server to confirm it, then push again.");
}

TEST_F(GitCommand, NamesComeByteForByteAndARenameCarriesItsOldName) {
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += "line " + std::to_string(i) + "\n";
  writeFile(repo + "/old name.txt", twenty);
  commitAll("first");
  git({"mv", "old name.txt", "caf\xc3\xa9 nouveau.txt"});
  writeFile(repo + "/caf\xc3\xa9 nouveau.txt", twenty + "++ added, not a header\n");
  git({"add", "-A"});
  // names git would quote, and one it would quote with an arrow inside
  const std::vector<std::string> odd{"na\xc3\xafve.txt", "q\"uote.txt", "tab\there.txt", "new\nline.txt",
                                     " lead.txt",         "a -> b.txt", "<b>bold</b>.txt"};
  for (const std::string& n : odd) writeFile(repo + "/" + n, "x\n");

  Outcome r = vl({"git", "status", "-dir", repo});
  ASSERT_EQ(r.status, 0) << r.out;
  json j = r.reply();
  std::map<std::string, std::pair<std::string, std::string>> got;  // path: status, from
  for (auto& f : j["files"]) got[f["path"].get<std::string>()] = {f["status"], f.value("from", "")};
  std::map<std::string, std::pair<std::string, std::string>> want{{"caf\xc3\xa9 nouveau.txt", {"R", "old name.txt"}}};
  for (const std::string& n : odd) want[n] = {"??", ""};
  EXPECT_EQ(got, want) << r.out;

  // the rename against its old name: one change with git's rename header, names unquoted
  r = vl({"git", "diff", "-dir", repo, "-path", "caf\xc3\xa9 nouveau.txt", "-from", "old name.txt"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string diff = r.reply()["diff"];
  EXPECT_NE(diff.find("rename from old name.txt\nrename to caf\xc3\xa9 nouveau.txt\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("\n+++ added, not a header\n"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("\\303"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("/dev/null"), std::string::npos) << diff;

  for (const std::string& n : odd) {
    SCOPED_TRACE(n);
    r = vl({"git", "diff", "-dir", repo, "-path", n});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string d = r.reply()["diff"];
    EXPECT_NE(d.find("\n@@ -0,0 +1 @@\n+x\n"), std::string::npos) << d;
    EXPECT_EQ(d.find("\\303"), std::string::npos) << d;
  }
  for (std::string from : {"../x", "/etc/passwd"}) {
    SCOPED_TRACE(from);
    expectFailureReply(vl({"git", "diff", "-dir", repo, "-path", "a.txt", "-from", from}), "bad_path", "invalid path");
  }
}

TEST_F(GitCommand, ACommitLeavesNewBinaryFilesOut) {
  writeFile(repo + "/text.txt", "one\n");
  writeFile(repo + "/logo.png", std::string("\x89PNG\0\0old", 9));
  commitAll("first");
  writeFile(repo + "/text.txt", "one\ntwo\n");
  writeFile(repo + "/logo.png", std::string("\x89PNG\0\0new", 9));  // tracked: its change goes in
  writeFile(repo + "/fresh.txt", "fresh\n");
  std::filesystem::create_directories(repo + "/out");
  writeFile(repo + "/out/app.bin", std::string(9000, 'a') + std::string(1, '\0'));  // a zero past git's 8000
  writeFile(repo + "/out/*.bin", std::string("\0\1\2", 3));
  writeFile(repo + "/out/notes.bin", "text after all\n");  // a name the star would catch
  writeFile(repo + "/[x].o", std::string("\0", 1));
  std::filesystem::create_symlink("logo.png", repo + "/link.png");

  Outcome r = vl({"git", "status", "-dir", repo});
  ASSERT_EQ(r.status, 0) << r.out;
  json j = r.reply();
  std::map<std::string, bool> binary;
  for (auto& f : j["files"]) binary[f["path"].get<std::string>()] = f.value("binary", false);
  std::map<std::string, bool> want{{"text.txt", false},    {"logo.png", false},   {"fresh.txt", false},
                                   {"out/app.bin", false}, {"out/*.bin", true},   {"out/notes.bin", false},
                                   {"[x].o", true},        {"link.png", false}};
  EXPECT_EQ(binary, want) << r.out;

  r = vl({"git", "commit", "-dir", repo, "-msg", "second"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(git({"show", "--name-only", "--format=", "HEAD"}),
            "fresh.txt\nlink.png\nlogo.png\nout/app.bin\nout/notes.bin\ntext.txt\n");
  EXPECT_EQ(git({"status", "--porcelain", "-z"}), std::string("?? [x].o\0?? out/*.bin\0", 22));

  // nothing but new binaries: git's own words, and nothing is taken
  r = vl({"git", "commit", "-dir", repo, "-msg", "third"});
  expectFailureReply(r, "git", "");
  EXPECT_NE(r.reply()["error"].get<std::string>().find("nothing added to commit"), std::string::npos) << r.out;
  EXPECT_EQ(git({"rev-list", "--count", "HEAD"}), "2\n");
}

TEST_F(GitCommand, PushFailuresAreSentences) {
  std::string bare = home / "remote.git";
  git({"init", "-q", "--bare", bare});
  writeFile(repo + "/a.txt", "a\n");
  commitAll("first");
  git({"remote", "add", "origin", bare});
  git({"push", "-q", "-u", "origin", "main"});
  EXPECT_EQ(vl({"git", "status", "-dir", repo}).reply()["remote"], true);

  // someone else pushed first
  std::string other = home / "other";
  ASSERT_EQ(runProgram("git", {"clone", "-q", bare, other}).status, 0);
  writeFile(other + "/b.txt", "b\n");
  ASSERT_EQ(runProgram("git", {"-C", other, "add", "-A"}).status, 0);
  ASSERT_EQ(runProgram("git", {"-C", other, "commit", "-q", "-m", "theirs"}).status, 0);
  ASSERT_EQ(runProgram("git", {"-C", other, "push", "-q"}).status, 0);
  writeFile(repo + "/c.txt", "c\n");
  commitAll("ours");
  expectFailureReply(vl({"git", "push", "-dir", repo}), "git",
                     "The remote has commits that this project does not have yet. Pull them first, then push again.");

  // a hook on the remote says no
  writeFile(bare + "/hooks/pre-receive", "#!/bin/sh\necho 'pushes are closed today' >&2\nexit 1\n", 0755);
  git({"pull", "-q", "--no-rebase", "--no-edit"});
  expectFailureReply(vl({"git", "push", "-dir", repo}), "git",
                     "The remote refused the push. It said: pushes are closed today");

  git({"remote", "set-url", "origin", home / "gone.git"});
  expectFailureReply(vl({"git", "push", "-dir", repo}), "git",
                     "The remote's repository was not found. Check the remote's address.");

  git({"remote", "set-url", "origin", "http://127.0.0.1:1/nothing-listens.git"});
  Outcome r = vl({"git", "push", "-dir", repo});
  expectFailureReply(r, "git", "");
  const std::string said = r.reply()["error"];
  EXPECT_EQ(said.rfind("Git could not push: unable to access", 0), 0u) << said;
  EXPECT_EQ(said.find('\n'), std::string::npos) << said;

  git({"checkout", "-q", "--detach"});
  expectFailureReply(vl({"git", "push", "-dir", repo}), "git", "You are not on a branch, so there is nothing to push.");
}

// The runners themselves: their fixed environment, stdin, and the limit.
TEST_F(GitCommand, RunnersSetTheirEnvironment) {
  TempDir bin;
  writeFile(bin / "git",
            "#!/bin/sh\nprintf '%s|' \"$@\"; echo\nenv | grep -E '^(GIT_(ASKPASS|PAGER|SSH_COMMAND|TERMINAL_PROMPT|OPTIONAL_LOCKS)|SSH_ASKPASS)=' | sort\ncat\n"
            "echo on-stderr >&2\n",
            0755);
  std::string oldPath = getenv("PATH");
  setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  setenv("GIT_PAGER", "less", 1);  // inherited values give way
  auto all = vlhost::gitRunAll(repo, std::chrono::seconds(20), {"push", "--", "-x"});
  auto read = vlhost::gitRun(repo, {"status"});
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("GIT_PAGER");

  EXPECT_FALSE(all.error.has_value());
  EXPECT_EQ(all.output,
            "-C|" + repo + "|push|--|-x|\nGIT_ASKPASS=true\nGIT_PAGER=cat\nGIT_SSH_COMMAND=ssh -o BatchMode=yes\n"
            "GIT_TERMINAL_PROMPT=0\nSSH_ASKPASS=true\non-stderr");
  EXPECT_EQ(read.output, "-C|" + repo + "|status|\nGIT_OPTIONAL_LOCKS=0\nGIT_PAGER=cat\n");
}

TEST_F(GitCommand, AHangingRemoteHelperIsStoppedWithItsGroup) {
  TempDir bin;
  std::string pidFile = bin / "child.pid";
  writeFile(bin / "git-remote-hang",
            "#!/bin/sh\nsleep 600 &\necho $! > '" + pidFile + "'\necho helper waiting >&2\nwait\n", 0755);
  writeFile(repo + "/a.txt", "a\n");
  commitAll("first");
  std::string oldPath = getenv("PATH");
  setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  auto r = vlhost::gitRunAll(repo, std::chrono::milliseconds(1500), {"push", "hang::nowhere", "main"});
  setenv("PATH", oldPath.c_str(), 1);

  EXPECT_TRUE(r.killed);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(*r.error, "it took too long and was stopped");
  EXPECT_NE(r.output.find("helper waiting"), std::string::npos) << r.output;
  // the helper's own child was in git's group and is gone too
  std::string pid = readAll(pidFile);
  ASSERT_FALSE(pid.empty());
  pid.erase(pid.find_last_not_of('\n') + 1);
  bool gone = vltest::waitUntil([&] {
    std::string stat = readAll("/proc/" + pid + "/stat");
    auto rp = stat.rfind(')');
    return stat.empty() || (rp != std::string::npos && stat.compare(rp + 2, 1, "Z") == 0);
  });
  EXPECT_TRUE(gone) << "process " << pid << " outlived its limit";
  if (!gone) kill(std::stoi(pid), SIGKILL);
}

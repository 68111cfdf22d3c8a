// The link's project, chat, git, key and file commands against the built vlhost over the
// test sshd, each test with a remote HOME of its own: files up and down byte for byte,
// device keys in a real authorized_keys, commits and diffs in a real repository, chats
// over small conversation logs, and a stand-in gh backed by a local bare repository.
#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HelperSshdSupport.h"
#include "link/HostCommands.h"
#include "store/DeviceKey.h"
#include "store/DeviceLabel.h"
#include "store/SecretStore.h"

using namespace vl::app;
using bridgetest::run;
using helpertest::described;
using helpertest::modeOf;
namespace fs = std::filesystem;

namespace {

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

class CommandsOverSshd : public helpertest::HelperOverSshd {
 protected:
  void SetUp() override {
    HelperOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setSecretStore(secrets);
  }
  void TearDown() override {
    HelperOverSshd::TearDown();
    setSecretStore(nullptr);
  }
  // A file the test puts on the server, owned by the remote user.
  void put(const std::string& relative, const std::string& bytes, int mode = 0644) {
    fs::create_directories(fs::path(home + "/" + relative).parent_path());
    vltest::writeFile(home + "/" + relative, bytes, mode);
    ownHome();
  }
  // git as the remote user would run it, in the remote HOME.
  vltest::RunResult git(const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (geteuid() == 0) argv = {"runuser", "-u", user, "--"};
    argv.insert(argv.end(), {"env", "HOME=" + home, "git"});
    argv.insert(argv.end(), args.begin(), args.end());
    return vltest::run(argv);
  }

  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
};

TEST_F(CommandsOverSshd, FilesGoUpAndComeDownByteForByte) {
  std::string withNuls = randomBytes(300000, 7);
  withNuls[0] = '\0';
  withNuls[withNuls.size() - 1] = '\0';
  struct Case {
    const char* name;
    std::string bytes;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"empty", "", "/up/empty"},
      {"binary with NULs", withNuls, "/up/it's $x é.bin"},
      {"several MiB", randomBytes(6 * 1024 * 1024 + 3, 11), "/up/big\nline.bin"},
  };
  put("up/.keep", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string remote = home + c.path;
    const QByteArray data = QByteArray::fromStdString(c.bytes);
    auto up = run(link->upload(data, QString::fromStdString(remote)));
    ASSERT_EQ(described(up.error), "ok");
    EXPECT_EQ(vltest::readFile(remote), c.bytes);
    auto down = run(link->download(QString::fromStdString(remote)));
    ASSERT_TRUE(down.value) << down.errorText();
    EXPECT_TRUE(*down.value == data) << "got " << down.value->size() << " bytes of " << data.size();
  }
  // A file written on the server, not by an upload, also comes down exactly.
  const std::string there = randomBytes(1 << 20, 3);
  put("made-there.bin", there);
  auto down = run(link->download(QString::fromStdString(home + "/made-there.bin")));
  ASSERT_TRUE(down.value) << down.errorText();
  EXPECT_EQ(down.value->toStdString(), there);
}

TEST_F(CommandsOverSshd, DownloadsThatCannotFinishFailWithOneText) {
  put("proj/file", "x");
  const std::vector<std::string> paths = {
      home + "/proj",           // a folder
      home + "/proj/missing",   // nothing there
      "proj/file",              // relative: the host agent answers with its usage object first
      "/dev/zero",              // endless: stopped at the limit of a download held whole
  };
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    auto out = run(link->download(QString::fromStdString(p)));
    EXPECT_EQ(described(out.error), "failed: Could not download this file.");
    EXPECT_FALSE(out.value);
  }
  // The link is still fine for the next one.
  auto again = run(link->download(QString::fromStdString(home + "/proj/file")));
  ASSERT_TRUE(again.value) << again.errorText();
  EXPECT_EQ(*again.value, QByteArray("x"));
}

TEST_F(CommandsOverSshd, AConnectionLostHalfWayGivesNoBytes) {
  // A pipe that the host agent reads from: once part of what the test writes has gone
  // through, the connection is closed under the download.
  const std::string pipe = home + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  ownHome();
  SSHConnection::Ptr conn = connection();
  ASSERT_TRUE(conn);
  std::thread writer([&] {
    int fd = -1;
    // Opening for writing succeeds only once the host agent has the pipe open.
    vltest::waitUntil([&] { return (fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, std::chrono::seconds(60));
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    const std::string part(300000, 'x');
    // Blocks until all but a pipe's buffer of it has been read.
    // The host agent cannot answer before the pipe ends, so the connection is closed
    // first and only then the pipe.
    if (::write(fd, part.data(), part.size()) > 0) {
      QMetaObject::invokeMethod(qApp, [conn] { conn->close(); }, Qt::BlockingQueuedConnection);
    }
    ::close(fd);
  });
  auto out = run(link->download(QString::fromStdString(pipe)));
  writer.join();
  EXPECT_EQ(described(out.error), "failed: Could not download this file.");
}

TEST_F(CommandsOverSshd, ThisDeviceLandsOnceInAuthorizedKeys) {
  const std::string file = home + "/.ssh/authorized_keys";
  auto first = run(link->addThisDevice());
  ASSERT_TRUE(first.value) << first.errorText();
  const LoadedDeviceKey device = loadDeviceKey(false);
  ASSERT_EQ(first.value->size(), 1);
  EXPECT_EQ(first.value->at(0).type, QStringLiteral("ecdsa-sha2-nistp256"));
  EXPECT_EQ(first.value->at(0).device, deviceLabel(device.publicKey));
  const std::string written = vltest::readFile(file);
  EXPECT_EQ(written, deviceKeyLine(device).toStdString() + "\n");
  EXPECT_EQ(modeOf(file), 0600);

  auto second = run(link->addThisDevice());
  ASSERT_TRUE(second.value) << second.errorText();
  EXPECT_EQ(*second.value, *first.value);
  EXPECT_EQ(vltest::readFile(file), written) << "the line is there once";

  // A pasted line with blanks and line breaks around it goes in trimmed.
  const std::string other =
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeyKeyKeyKeyKeyKeyKeyKeyKeyKeyKeyKeyKeyKey velmora:other-box";
  auto pasted = run(link->addKey(QString::fromStdString("  " + other + "  \r\n\n")));
  ASSERT_TRUE(pasted.value) << pasted.errorText();
  EXPECT_EQ(pasted.value->size(), 2);
  EXPECT_EQ(vltest::readFile(file), written + other + "\n");

  for (const char* bad : {"", " \n\t ", "not a key"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(described(run(link->addKey(QString::fromUtf8(bad))).error), "failed: not a device key line");
  }
  EXPECT_EQ(vltest::readFile(file), written + other + "\n");
}

TEST_F(CommandsOverSshd, CommitAndDiffInARealRepository) {
  put(".gitconfig", "[user]\n\tname = Test\n\temail = test@example.org\n");
  put("proj/a.txt", "one\n");
  ASSERT_EQ(git({"init", "-q", "-b", "main", home + "/proj"}).status, 0);
  ASSERT_EQ(git({"-C", home + "/proj", "add", "."}).status, 0);
  ASSERT_EQ(git({"-C", home + "/proj", "commit", "-q", "-m", "first"}).status, 0);
  put("proj/a.txt", "one\ntwo\n");
  const QString dir = QString::fromStdString(home + "/proj");

  auto d = run(link->diff(dir, QStringLiteral("a.txt")));
  ASSERT_TRUE(d.value) << d.errorText();
  EXPECT_NE(d.value->first.indexOf(QStringLiteral("\n+two")), -1) << d.value->first.toStdString();
  EXPECT_FALSE(d.value->second);

  const QString message = QString::fromUtf8("Add two: it's \"$HOME\" `x`\n\nsecond paragraph é");
  auto c = run(link->commit(dir, message, 150000));
  ASSERT_TRUE(c.value) << c.errorText();
  EXPECT_NE(c.value->indexOf(QStringLiteral("1 file changed")), -1) << c.value->toStdString();
  EXPECT_EQ(git({"-C", home + "/proj", "log", "-1", "--format=%B"}).out, message.toStdString() + "\n\n");

  auto nothing = run(link->commit(dir, QStringLiteral("again"), 150000));
  ASSERT_TRUE(nothing.error);
  EXPECT_EQ(described(nothing.error).substr(0, 8), "failed: ");
}

TEST_F(CommandsOverSshd, ChatsAreFoundAndRenamed) {
  const std::string id = "5f0c7a2e-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  put("proj/.keep", "");
  put(".claude/projects/-proj/" + id + ".jsonl",
      R"({"type":"user","cwd":")" + home + R"(/proj","message":{"role":"user","content":"Fix the build please"},"timestamp":"2025-12-15T10:00:00Z"})"
      "\n"
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"The build is fixed."}]},"timestamp":"2025-12-15T10:01:00Z"})"
      "\n",
      0600);
  auto found = run(link->searchChats(QStringLiteral("BUILD")));
  ASSERT_TRUE(found.value) << found.errorText();
  ASSERT_EQ(found.value->size(), 1);
  const ChatInfo& c = found.value->front();
  EXPECT_EQ(c.id.toStdString(), id);
  EXPECT_EQ(c.dir.toStdString(), home + "/proj");
  EXPECT_EQ(c.title, QStringLiteral("Fix the build please"));
  EXPECT_FALSE(c.name);
  ASSERT_TRUE(c.last);
  EXPECT_NE(c.last->indexOf(QStringLiteral("build")), -1);
  EXPECT_FALSE(c.lastMine || c.agent || c.status);

  const QString title = QString::fromUtf8("It's \"done\" $HOME é");
  EXPECT_EQ(described(run(link->renameChat(c.id, title)).error), "ok");
  auto renamed = run(link->searchChats(QStringLiteral("build")));
  ASSERT_TRUE(renamed.value) << renamed.errorText();
  ASSERT_EQ(renamed.value->size(), 1);
  EXPECT_EQ(renamed.value->front().name, title);

  EXPECT_EQ(described(run(link->renameChat(c.id, QStringLiteral("two\nlines"))).error),
            "failed: a name needs 1 to 120 characters on one line");
  auto none = run(link->searchChats(QStringLiteral("nowhere to be found")));
  ASSERT_TRUE(none.value) << none.errorText();
  EXPECT_TRUE(none.value->isEmpty());
}

TEST_F(CommandsOverSshd, ProjectsThroughAStandInGitHubTool) {
  // A bare repository stands for GitHub: gh lists one project, clones it from there (and
  // points origin at GitHub's address, as a real clone would), and refuses to create one.
  const std::string bare = home + "/bare/alpha.git";
  put("seed/README.md", "# alpha\n");
  ASSERT_EQ(git({"init", "-q", "-b", "main", home + "/seed"}).status, 0);
  ASSERT_EQ(git({"-C", home + "/seed", "-c", "user.name=t", "-c", "user.email=t@example.org", "add", "."}).status, 0);
  ASSERT_EQ(git({"-C", home + "/seed", "-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q", "-m", "s"}).status, 0);
  ASSERT_EQ(git({"clone", "-q", "--bare", home + "/seed", bare}).status, 0);
  put("gh-list.json",
      R"([{"nameWithOwner":"me/zeta","name":"zeta","isPrivate":true,"description":null,"pushedAt":"2025-01-02T00:00:00Z","isArchived":false},)"
      R"({"nameWithOwner":"me/alpha","name":"alpha","isPrivate":false,"description":"A","pushedAt":"2025-01-01T00:00:00Z","isArchived":false}])");
  shim("gh",
       "#!/bin/sh\n"
       "case \"$1 $2\" in\n"
       "'repo list') cat \"$HOME/gh-list.json\" ;;\n"
       "'repo clone') git clone -q \"$HOME/bare/${3#*/}.git\" \"$4\" && git -C \"$4\" remote set-url origin "
       "\"https://github.com/$3.git\" ;;\n"
       "'repo create') echo 'HTTP 403: not allowed' >&2; exit 1 ;;\n"
       "*) exit 1 ;;\n"
       "esac\n");

  auto listed = run(link->githubRepos());
  ASSERT_TRUE(listed.value) << listed.errorText();
  ASSERT_EQ(listed.value->size(), 2);
  EXPECT_EQ(listed.value->at(0).nameWithOwner, QStringLiteral("me/zeta"));
  EXPECT_EQ(listed.value->at(1).nameWithOwner, QStringLiteral("me/alpha"));
  EXPECT_FALSE(listed.value->at(1).present);

  auto cloned = run(link->cloneRepo(QStringLiteral("me/alpha")));
  ASSERT_TRUE(cloned.value) << cloned.errorText();
  EXPECT_EQ(cloned.value->path.toStdString(), home + "/alpha");
  EXPECT_FALSE(cloned.value->note);
  EXPECT_EQ(vltest::readFile(home + "/alpha/README.md"), "# alpha\n");
  auto again = run(link->githubRepos());
  ASSERT_TRUE(again.value) << again.errorText();
  ASSERT_EQ(again.value->size(), 2);
  EXPECT_TRUE(again.value->at(1).present) << "the clone is marked as on the server";

  auto files = run(link->projectFiles(QString::fromStdString(home + "/alpha"), QStringLiteral("read")));
  ASSERT_TRUE(files.value) << files.errorText();
  EXPECT_EQ(*files.value, QStringList{QStringLiteral("README.md")});

  auto made = run(link->newProject(QStringLiteral("my-app"), QStringLiteral("private")));
  ASSERT_TRUE(made.value) << made.errorText();
  EXPECT_EQ(made.value->path.toStdString(), home + "/my-app");
  ASSERT_TRUE(made.value->note);
  EXPECT_NE(made.value->note->indexOf(QStringLiteral("HTTP 403")), -1) << made.value->note->toStdString();
  EXPECT_TRUE(fs::exists(home + "/my-app/.git"));

  EXPECT_EQ(described(run(link->newProject(QStringLiteral("my-app"), QStringLiteral("none"))).error),
            "failed: there is already a folder called my-app on this server");
  EXPECT_EQ(described(run(link->cloneURL(QStringLiteral("file:///etc"))).error),
            "failed: paste the project's https address");
}

}  // namespace

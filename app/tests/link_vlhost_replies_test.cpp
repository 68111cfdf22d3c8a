// The built host agent's own replies decode into their records: both sides read the same
// bytes. vlhost runs on a temporary HOME with a git project, a tmux session of its own
// (TMUX_TMPDIR apart), a conversation log, a stored variable and a device key line; the
// system programs it asks about are stand-ins that fail, the npm registry a closed port.
#include <gtest/gtest.h>

#include <signal.h>


#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "link/FileRecords.h"
#include "link/HealthRecords.h"
#include "link/InfoRecords.h"
#include "link/ReplyReading.h"
#include "process.h"
#include "sessions/AgentReplies.h"

using namespace vl::app;
namespace fs = std::filesystem;

namespace {

// The environment variable wins when it is set and not empty; otherwise the build folder fixed at
// compile time is used. With "/build" the result is "/build/host-agent/vlhost".
std::string vlhostPath() {
  const char* dir = std::getenv("VL_TEST_BUILD_DIR");
  return std::string(dir && *dir ? dir : VL_BINARY_DIR) + "/host-agent/vlhost";
}

// Serves as the conversation log's file name, as the argument of the read command and as the id
// expected in the list.
const char* kChatId = "5f0c7a2e-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
const char* kDeviceKey = "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBHq1dL2m9Kq+7cX3Zb0yJ8pF/rT3wP2n5sQxYz0abcd=";

void write(const std::string& path, const std::string& text, int mode = 0600) {
  fs::create_directories(fs::path(path).parent_path());
  vltest::writeFile(path, text, mode);
}

// The reply line as the runner picks it: the last non-empty piece of stdout.
std::string replyLine(const std::string& out) {
  // Closing line feeds are skipped, then the text after the last remaining one is returned. For
  // "note\n{}\n" end goes from 8 to 7, the line feed is found at 4, and the two characters from 5
  // on are "{}". Without another line feed the text is taken from its start.
  size_t end = out.size();
  while (end > 0 && out[end - 1] == '\n') --end;
  const size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
  return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

class VlhostReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops here with the path in the message when the agent has not been built, so the tests do
    // not fail later on empty replies.
    ASSERT_TRUE(fs::exists(vlhostPath())) << vlhostPath();
    // Must exist before tmux starts, since tmux makes only its own folder inside TMUX_TMPDIR.
    fs::create_directories(tmuxDir);
    // every outside program a server check asks answers as missing or failing
    for (const char* p : {"sudo", "systemctl", "ss", "docker", "last", "getent", "npm", "gh", "needs-restarting", "dnf"})
      write(bin + "/" + p, "#!/bin/sh\nexit 1\n", 0755);
    // One simulated upgrade from a security source. The health check below expects exactly this:
    // the name "bash" and a security count of 1.
    write(bin + "/apt-get", "#!/bin/sh\necho 'Inst bash [5.2.15-2] (5.2.15-2+b7 Debian-Security:12/stable-security [amd64])'\n", 0755);
    // The info reply carries this text whole, while the health reply has only the "2.0.1" from its
    // start.
    write(bin + "/claude", "#!/bin/sh\necho '2.0.1 (Claude Code)'\n", 0755);
    write(root + "/etc/os-release", "ID=debian\nNAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
    write(root + "/usr/bin/apt-get", "");
    // the login shell's profile may reset PATH; ours comes first again
    write(home + "/.profile", "PATH=\"" + bin + ":$PATH\"\nexport PATH\n");

    // a git project with one commit and one changed file
    ASSERT_EQ(git({"init", "-q", "-b", "main", project}), 0);
    write(project + "/README.md", "# proj\n");
    // The length is given because the bytes include zeros; built from the bare literal the string
    // would end after four bytes. The listing and the read below both expect size 7.
    write(project + "/logo.bin", std::string("\x89PNG\0\0\x01", 7));
    ASSERT_EQ(git({"-C", project, "add", "."}), 0);
    // Name and mail are passed on the command line because the temporary HOME has no git settings
    // to take them from.
    ASSERT_EQ(git({"-C", project, "-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q", "-m", "first"}), 0);
    // Written after the commit, so this is the one changed file behind the expected dirty count of
    // 1. The new text is 7 + 1 + 8 = 16 bytes, the size that the file read expects.
    write(project + "/README.md", "# proj\n\nchanged\n");

    // a tmux session in a socket folder of our own
    auto t = vltest::run({"tmux", "new-session", "-d", "-s", "vl-proj", "-x", "80", "-y", "24"}, "", env());
    ASSERT_EQ(t.status, 0) << t.err;
    // This asks for the process id of the tmux server, not of a shell in the session, so TearDown
    // can make sure that the server is gone.
    auto pid = vltest::run({"tmux", "display-message", "-p", "-t", "vl-proj", "#{pid}"}, "", env());
    tmuxPid = static_cast<pid_t>(std::atol(pid.out.c_str()));

    // a conversation that ran in the project
    write(home + "/.claude/projects/-proj/" + kChatId + ".jsonl",
          R"({"type":"user","cwd":")" + project + R"(","message":{"role":"user","content":"Fix the build please"},"timestamp":"2025-12-15T10:00:00Z"})" "\n"
          R"({"type":"assistant","message":{"model":"claude-test-1","content":[{"type":"text","text":"Done."}]},"timestamp":"2025-12-15T10:01:00Z"})" "\n");

    // another login's line and this app's device line
    write(home + "/.ssh/authorized_keys",
          "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOtherOtherOtherOtherOtherOtherOther ops@laptop\n"
          "ecdsa-sha2-nistp256 " + std::string(kDeviceKey) + " velmora:Lab-Box-1a2b3c\n");

    // the detached slow checks count as running already, so none is started behind our back
    fs::create_directories(home + "/.vlhost/cache");
    write(home + "/.vlhost/cache/slow-checks.running", "");

    // The variable goes in on standard input as NAME=value, through the agent itself, so the info
    // reply reads back what the agent stored.
    auto set = vlhost({"env", "set"}, "VL_TOKEN=abc\n");
    ASSERT_EQ(set.status, 0) << set.out << set.err;
  }

  void TearDown() override {
    vltest::run({"tmux", "kill-server"}, "", env());
    // Signal 0 only asks whether the process exists. The test for a positive id is vital: kill
    // with -1 reaches every process the user may signal, and with 0 the test's own process group.
    // The id is -1 until tmux has answered.
    if (tmuxPid > 0 && kill(tmuxPid, 0) == 0) kill(tmuxPid, SIGKILL);
  }

  std::vector<std::string> env() const {
    return {"HOME=" + home, "PATH=" + bin + ":/usr/bin:/bin", "SHELL=/bin/sh", "TMUX_TMPDIR=" + tmuxDir,
            "VLHOST_TEST_ROOT=" + root, "VLHOST_NPM_REGISTRY=https://127.0.0.1:" + std::to_string(closedPort) + "/",
            "GIT_CONFIG_NOSYSTEM=1", "LC_ALL=C.UTF-8"};
  }
  int git(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vltest::run(argv, "", env()).status;
  }
  // Puts the agent's path before the arguments and runs it in the fixture's environment; the input
  // becomes its standard input.
  vltest::RunResult vlhost(const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv{vlhostPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return vltest::run(argv, input, env());
  }

  // Must be the first of these members: the paths after it are made from it, in the order of
  // declaration.
  vltest::TempDir top{"vl-link-replies"};
  std::string home = top.file("home"), bin = top.file("bin"), root = top.file("root"), tmuxDir = top.file("tmux");
  std::string project = home + "/proj";
  // nothing listens on port 1 of the loopback: the registry look-ups fail at once
  int closedPort = 1;
  pid_t tmuxPid = -1;
};

}  // namespace

// Each row gives a command and a check that decodes its reply into the record the app uses, then
// compares the fields with what SetUp planted.
TEST_F(VlhostReplies, EveryCommandsReplyDecodesIntoItsRecord) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const std::string& line)> check;
  };
  const QString qProject = QString::fromStdString(project);
  const Case cases[] = {
      {{"info"},
       [&](const std::string& line) {
         const HostInfo h = decodeReply<HostInfo>(line);
         EXPECT_EQ(h.version, QStringLiteral("0.6.1"));
         EXPECT_EQ(h.os, QStringLiteral("linux"));
         EXPECT_FALSE(h.arch.isEmpty());
         EXPECT_EQ(h.home, QString::fromStdString(home));
         EXPECT_TRUE(h.tools.value(QStringLiteral("git")).path.endsWith(QStringLiteral("/git")));
         // For git only the path is reported, while the entry for claude has a version too.
         EXPECT_EQ(h.tools.value(QStringLiteral("git")).version, std::nullopt);
         EXPECT_TRUE(h.tools.contains(QStringLiteral("tmux")));
         EXPECT_EQ(h.tools.value(QStringLiteral("claude")).path, QString::fromStdString(bin + "/claude"));
         EXPECT_EQ(h.tools.value(QStringLiteral("claude")).version, QStringLiteral("2.0.1 (Claude Code)"));
         EXPECT_EQ(h.signedIn.keys(), (QStringList{QStringLiteral("claude"), QStringLiteral("codex")}));
         // Only the name of the stored variable comes back, without its value.
         EXPECT_EQ(h.storedKeys, QStringList{QStringLiteral("VL_TOKEN")});
       }},
      {{"repos"},
       [&](const std::string& line) {
         const HelperRepos r = decodeReply<HelperRepos>(line);
         ASSERT_EQ(r.repos.size(), 1);
         EXPECT_EQ(r.repos[0].path, qProject);
         EXPECT_EQ(r.repos[0].branch, QStringLiteral("main"));
         EXPECT_EQ(r.repos[0].dirty, 1);
         // The socket folder is private to the test, so sessions of the user's own tmux cannot
         // appear in this list.
         EXPECT_EQ(r.sessions, QStringList{QStringLiteral("vl-proj")});
         EXPECT_TRUE(r.agents.isEmpty());
       }},
      {{"chats", "list", "-limit", "150"},
       [&](const std::string& line) {
         const HelperChats c = decodeReply<HelperChats>(line);
         ASSERT_EQ(c.chats.size(), 1);
         EXPECT_EQ(c.chats[0].id, QString::fromLatin1(kChatId));
         EXPECT_EQ(c.chats[0].dir, qProject);
         // The title comes from the user's first message and the last text from the closing reply;
         // the log has one of each.
         EXPECT_EQ(c.chats[0].title, QStringLiteral("Fix the build please"));
         EXPECT_EQ(c.chats[0].last, QStringLiteral("Done."));
         EXPECT_EQ(c.chats[0].lastMine, std::nullopt);  // left out when false
         EXPECT_EQ(c.chats[0].agent, std::nullopt);
         EXPECT_GT(c.chats[0].updated, 0);
       }},
      {{"chats", "read", "-id", kChatId},
       [&](const std::string& line) {
         const HelperChatMessages m = decodeReply<HelperChatMessages>(line);
         ASSERT_EQ(m.messages.size(), 2);
         EXPECT_EQ(m.messages[0].role, QStringLiteral("user"));
         EXPECT_EQ(m.messages[0].text, QStringLiteral("Fix the build please"));
         EXPECT_EQ(m.messages[1].role, QStringLiteral("assistant"));
         EXPECT_EQ(m.messages[1].text, QStringLiteral("Done."));
         EXPECT_FALSE(m.truncated);
         EXPECT_EQ(m.model, QStringLiteral("claude-test-1"));
       }},
      {{"health", "status"},
       [&](const std::string& line) {
         const HealthStatus s = decodeReply<HealthStatus>(line);
         EXPECT_EQ(s.system.id, QStringLiteral("debian"));
         EXPECT_EQ(s.system.manager, QStringLiteral("apt"));
         EXPECT_TRUE(s.updates.covered);
         EXPECT_EQ(s.updates.names, QStringList{QStringLiteral("bash")});
         EXPECT_EQ(s.updates.security, 1);
         EXPECT_TRUE(s.updates.unverified.has_value());  // a list on apt
         EXPECT_EQ(s.claude.installed, QStringLiteral("2.0.1"));
         EXPECT_TRUE(s.tools.has_value());
         EXPECT_EQ(s.helper, QStringLiteral("0.6.1"));
         EXPECT_FALSE(s.adminWithoutPassword);
         EXPECT_FALSE(s.checks.isEmpty());
       }},
      {{"health", "tools"},
       [&](const std::string& line) {
         // This reply has no record of its own, so its parts are read field by field from the
         // parsed object.
         const Json reply = parseJson(line);
         const JsonFields f(reply, "tool-state reply");
         EXPECT_EQ(needRecord<HealthSystem>(f, "system").manager, QStringLiteral("apt"));
         const QList<ToolState> tools = needRecords<ToolState>(f, "tools");
         EXPECT_FALSE(tools.isEmpty());
         for (const ToolState& t : tools) {
           // A tool that is not installed must still decode, with an empty version. Which tools
           // are installed depends on the machine, so the list's length is not fixed.
           if (!t.installed) {
             EXPECT_EQ(t.version, QString("")) << t.id.toStdString();
           }
         }
       }},
      {{"fs", "list", "-path", project},
       [&](const std::string& line) {
         const Json reply = parseJson(line);
         const QList<RemoteEntry> entries = needRecords<RemoteEntry>(JsonFields(reply, "folder listing"), "entries");
         QStringList names;
         for (const RemoteEntry& e : entries) names << e.name;
         // The order ignores case: by character code "README.md" would come before "logo.bin". The
         // checks by index below rely on this order.
         EXPECT_EQ(names, (QStringList{QStringLiteral(".git"), QStringLiteral("logo.bin"), QStringLiteral("README.md")}));
         ASSERT_EQ(entries.size(), 3);
         EXPECT_TRUE(entries[0].dir);
         EXPECT_FALSE(entries[1].dir);
         EXPECT_EQ(entries[1].size, 7);
         EXPECT_GT(entries[2].mtime, 0);
       }},
      {{"fs", "read", "-path", project + "/README.md"},
       [&](const std::string& line) {
         const RemoteFile f = decodeReply<RemoteFile>(line);
         EXPECT_EQ(f.kind, QStringLiteral("text"));
         EXPECT_EQ(f.size, 16);
         EXPECT_EQ(f.text, QStringLiteral("# proj\n\nchanged\n"));
       }},
      {{"fs", "read", "-path", project + "/logo.bin"},
       [&](const std::string& line) {
         const RemoteFile f = decodeReply<RemoteFile>(line);
         EXPECT_EQ(f.kind, QStringLiteral("binary"));
         EXPECT_EQ(f.size, 7);
         // A binary file is described by kind and size only, and its content is left out.
         EXPECT_EQ(f.text, std::nullopt);
       }},
      {{"keys", "list"},
       [&](const std::string& line) {
         const Json reply = parseJson(line);
         const QList<EnrolledKey> keys = needRecords<EnrolledKey>(JsonFields(reply, "key list"), "keys");
         // The file has two lines, and only the one whose comment begins with "velmora:" is
         // listed. The name in the record is the rest of that comment.
         ASSERT_EQ(keys.size(), 1);
         EXPECT_TRUE(keys[0] == (EnrolledKey{QStringLiteral("ecdsa-sha2-nistp256"), QStringLiteral("Lab-Box-1a2b3c"),
                                             QString::fromLatin1(kDeviceKey)}));
       }},
  };
  // Each command runs as a process of its own against the same prepared home.
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    const auto r = vlhost(c.args);
    // A bad exit status is noted but does not stop the row, so the reply is still decoded and
    // shows more about what went wrong.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string line = replyLine(r.out);
    // A reply that does not decode throws. It is caught per row and reported together with its
    // line, so the remaining commands are still checked.
    try {
      c.check(line);
    } catch (const DecodeError& e) {
      ADD_FAILURE() << e.what() << "\n" << line;
    }
  }
}

// Covers the two replies an agent session reads: where an attached file was stored, and which
// settings were applied.
TEST_F(VlhostReplies, TheAgentSessionsRepliesDecode) {
  // The file's content is passed on standard input, and the arguments carry only its name.
  const auto stored = vlhost({"fs", "attach", "-name", "notes.txt"}, "hello world");
  ASSERT_EQ(stored.status, 0) << stored.err;
  const agent_reply::Stored s = decodeReply<agent_reply::Stored>(replyLine(stored.out));
  // Only the beginning and end of the path are fixed, which leaves the folder between them to the
  // agent.
  EXPECT_TRUE(s.path.startsWith(QString::fromStdString(home + "/"))) << s.path.toStdString();
  EXPECT_TRUE(s.path.endsWith(QStringLiteral("notes.txt"))) << s.path.toStdString();

  // no agent runs: "usage" comes as null
  const auto applied = vlhost({"agent", "apply", "-id", "a1", "-dir", project, "-mode", "manual"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  const agent_reply::Applied a = decodeReply<agent_reply::Applied>(replyLine(applied.out));
  EXPECT_TRUE(a.ok);
  // The command named only a mode, so the reply must leave model and effort unset as well as
  // usage; one value present in any of the three fails.
  EXPECT_FALSE(a.model || a.effort || a.usage) << applied.out;
}

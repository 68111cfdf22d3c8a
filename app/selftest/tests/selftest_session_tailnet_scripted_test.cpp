// The terminal session test and the two tailnet tests in process over the fake core, on a
// manual clock, so that their long roads (the 12 s closed wait, 40 status reads half a second
// apart, 241 reads a second apart) take no time: what the shell shows decides the session
// line; when each tailnet test stops reading, what it prints and hands out, where it stops
// the node, and the failures that end it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FakeCore.h"
#include "bridge/Records.h"
#include "bridge/Wire.h"
#include "process.h"
#include "selftest/SelfTest.h"
#include "selftest/SessionTests.h"
#include "selftest/TailnetTests.h"
#include "sessions/SessionTarget.h"
#include "store/LaunchOptions.h"
#include "store/Clock.h"
#include "temp_dir.h"
#include "wait.h"
#include "scripted_shell.h"
#include "stdout_capture.h"

namespace {

using namespace vl::app;
using namespace std::chrono_literals;
using fakecore::Reply;

// The space and the apostrophe make this path need shell quoting wherever it enters a command, and
// the scripted shell gives the same text back after IN=.
constexpr const char* kFolder = "/srv/it's here";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using selftesttest::hostKey;
using selftesttest::kServerKey;
using selftesttest::ScriptedShell;
using selftesttest::StdoutCapture;

// The status stays -1 when no verdict arrives, a value that neither a passing run (0) nor a
// failing one (1) gives.
struct Outcome {
  std::string out;
  int status = -1;
  std::chrono::milliseconds took{0};  // on the manual clock
};

// Holds the manual clock, the data folder and the scripted shell for the runs. Tests that loop
// over cases call TearDown() and SetUp() themselves between rounds, so both must work repeatedly
// on one object; the clock and the data folder carry on from round to round.
class Scripted : public ::testing::Test {
 protected:
  // Counts such as one vl_tailnet_stop per case hold only because the fake core starts afresh
  // here, before the next script is set.
  void SetUp() override {
    fakecore::reset();
    SelfTest::setClock(&clock_);
    // The node's state folder of the app lands here, not in this user's data folder.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data_.path()));
  }
  // Events still queued run while the manual clock is installed. Only then is the clock taken
  // away, since SelfTest must not keep a pointer to a member that goes with this object.
  void TearDown() override {
    shell_.reset();
    QCoreApplication::processEvents();
    SelfTest::setClock(nullptr);
  }

  // Runs the mode with its verdict. The clock moves by `step` only while the test waits
  // on it and nothing it waits for is still on its way.
  Outcome run(const char* mode, const QStringList& arguments, std::chrono::milliseconds step) {
    Outcome o;
    std::optional<int> status;
    // The clock is not set back between the rounds of a loop, so the time taken has to be a
    // difference from this start.
    const WallTime start = clock_.now();
    {
      StdoutCapture capture;
      // The task and the target are parameters, not captures: a coroutine copies its parameters
      // into its own frame, while captures live in the lambda object. The task starts at once and
      // runs to its first real wait, so an early failure may have its status before the loop below
      // begins.
      auto hold = [](QCoro::Task<int> t, std::optional<int>* into) -> QCoro::Task<void> { *into = co_await t; };
      auto running = hold(SelfTest::verdict(QString::fromLatin1(mode), arguments, nullptr), &status);
      const bool done = vltest::waitUntil(
          [&] {
            // Events go first, so that answers already posted reach the test before the decision
            // to move the clock.
            QCoreApplication::processEvents();
            const bool typed = !fakecore::shellWrites().empty();
            // Three things hold the clock still: a verdict already there, no wait pending on it,
            // and a typed probe whose answer the shell has not yet given. Without the last one the
            // 12 s closed wait could run out while the output is on its way. The tailnet tests
            // write to no shell, so for them the pending wait alone decides.
            if (!status && clock_.pendingWaits() > 0 && (!typed || shell_.answered())) clock_.advance(step);
            return status.has_value();
          },
          120s);
      EXPECT_TRUE(done) << "the test did not end";
      o.out = capture.text();
    }
    o.status = status.value_or(-1);
    o.took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start);
    return o;
  }

  // A server that lets in with "none" and runs `exec`.
  void server(fakecore::Script& s, std::string exec = R"({"ok":true,"stdout":"via-42\n","stderr":"","exitCode":0})") {
    s.hostKeyVia = [](const std::string&, fakecore::SignCall) {
      return Reply(R"({"ok":true,"hostKey":)" + hostKey(false) + "}");
    };
    // Connection 7 is the number the tests look for again in the shell's open call and among the
    // closed connections.
    s.connect = [](const std::string&, fakecore::SignCall) {
      return Reply(R"({"ok":true,"conn":7,"hostKey":)" + hostKey(true) + "}");
    };
    // The default output via-42 is what a shell makes of "echo via-$((40+2))". The text is
    // captured by value because the script is used after this function has returned.
    s.exec = [exec](const fakecore::ExecCall&) { return Reply(exec); };
  }

  ManualClock clock_;
  vltest::TempDir data_{"vl-selftest-data"};
  ScriptedShell shell_;
};

// ---- the terminal session ----------------------------------------------------------

// What the shell does once the probe has been typed.
struct ShellEnd {
  std::string output;
  std::optional<int> code;  // none: it never ends
};

class SessionScripted : public Scripted {
 protected:
  // Sets up one server and one shell; call it after SetUp(), whose reset comes first, and before
  // session(). `shellReply` is the core's answer to the open call, a success or an error.
  void script(ShellEnd end, std::string shellReply = R"({"ok":true,"shell":5})") {
    fakecore::Script s;
    server(s);
    s.shellOpen = [this, end, shellReply](const fakecore::ShellOpenCall& call) {
      // Only a shell that opens is given output and an end; after an error reply there is nothing
      // that could send them.
      if (contains(shellReply, "\"ok\":true")) shell_.answer(call, end.output, end.code);
      return Reply(shellReply);
    };
    fakecore::setScript(std::move(s));
  }
  Outcome session(QStringList arguments = {QStringLiteral("server"), QStringLiteral("me"), QString::fromUtf8(kFolder)}) {
    // Steps of 50 ms divide both the 1.5 s before typing and the 12 s closed wait, so a wait that
    // runs out ends on an exact time.
    return run("--selftest-session", arguments, 50ms);
  }
};

// The two halves of the line are independent: "closed" needs the shell to end within the wait, "in
// tmux and folder" needs both the IN= text with the right folder and the NAME= text with the right
// session.
TEST_F(SessionScripted, TheShellDecidesTheLine) {
  // The typed command holds SESS_$((40+2)), so a terminal's echo of it does not contain SESS_42;
  // that text appears only once a shell has worked out the sum.
  const std::string here = std::string("SESS_42 IN=") + kFolder + "\r\n";
  struct Case {
    const char* name;
    ShellEnd end;
    const char* line;
    bool waitsOut;  // the closed wait runs its 12 s
  };
  // In the case without tmux, "not found" comes twice because the probe calls tmux twice: the name
  // is never shown, and kill-session cannot end the shell, so the full wait runs.
  const Case cases[] = {
      {"in tmux and the folder, then closed", {"$ echo ...\r\n" + here + "NAME=vl-selftest-sess\r\n[exited]\r\n", 0},
       "session closed=true in tmux and folder=true", false},
      {"no tmux on the server: the shell stays",
       {here + "sh: 1: tmux: not found\r\nsh: 1: tmux: not found\r\n", std::nullopt},
       "session closed=false in tmux and folder=false", true},
      {"another tmux session", {here + "NAME=vl-other\r\n", 0}, "session closed=true in tmux and folder=false", false},
      {"another folder", {"SESS_42 IN=/srv/elsewhere\r\nNAME=vl-selftest-sess\r\n", 0},
       "session closed=true in tmux and folder=false", false},
      {"the server drops the shell early", {"", -1}, "session closed=true in tmux and folder=false", false},
      {"both texts but the shell never ends", {here + "NAME=vl-selftest-sess\r\n", std::nullopt},
       "session closed=false in tmux and folder=true", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first round's TearDown() answers the SetUp() gtest has already done, and gtest's own
    // TearDown() answers the last round's SetUp(), so the pairs stay balanced.
    TearDown();
    SetUp();
    script(c.end);
    const Outcome o = session();
    // The verdict is derived from the expected line and needs both halves. The last case,
    // closed=false with folder=true, therefore expects SELFTEST FAIL and status 1.
    const bool pass = contains(c.line, "closed=true") && contains(c.line, "folder=true");
    EXPECT_EQ(o.out, std::string(c.line) + (pass ? "\nSELFTEST PASS\n" : "\nSELFTEST FAIL\n"));
    EXPECT_EQ(o.status, pass ? 0 : 1);
    // 1.5 s before typing, then at most 12 s for the end: a shell that ends stops the wait
    if (c.waitsOut) {
      // 1500 ms before typing and 12000 ms of waiting make 13500 ms, with no step left over.
      EXPECT_EQ(o.took, 13500ms);
    } else {
      // The end of the shell is noticed between steps, so a range is checked: at least the 1.5 s
      // before typing, and at most ten steps of 50 ms more.
      EXPECT_GE(o.took, 1500ms);
      EXPECT_LE(o.took, 2000ms);
    }
    const auto closed = fakecore::closedConns();
    EXPECT_NE(std::find(closed.begin(), closed.end(), 7), closed.end()) << "the connection is closed at the end";
  }
}

TEST_F(SessionScripted, WhatTheServerIsAskedFor) {
  script({std::string("SESS_42 IN=") + kFolder + "\r\nNAME=vl-selftest-sess\r\n", 0});
  ASSERT_EQ(session().status, 0);
  const std::string probe = fakecore::lastText("vl_host_key_via");
  for (const char* part : {R"("host":"server")", R"("port":22)", R"("user":"me")", R"("auth":"none")",
                           R"("network":"system")", R"("timeoutSec":15)"})
    EXPECT_TRUE(contains(probe, part)) << part << " in " << probe;
  // The first call asks for the host key and so has none to pin; the connect that follows must pin
  // the key that call reported.
  EXPECT_FALSE(contains(probe, "pinnedHostKey")) << probe;
  EXPECT_TRUE(contains(fakecore::lastText("vl_connect"), std::string(R"("pinnedHostKey":")") + kServerKey + "\""));

  SessionTarget target;
  target.name = QStringLiteral("vl-selftest-sess");
  target.path = QString::fromUtf8(kFolder);
  ShellOpts want;
  want.cols = 100;
  want.rows = 30;
  // The expected command comes from the same SessionTarget code the app has, and the whole JSON
  // text is compared below, so terminal size, folder and command must all agree exactly.
  want.command = target.remoteStartCommand(true, LaunchOptions{});
  const auto opens = fakecore::shellOpens();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].conn, 7);
  EXPECT_EQ(opens[0].options, std::string(jsonRequest(want).view()));
  // Inside a single-quoted shell string a quote is written '\'' and JSON doubles the backslash.
  // The name thus stands in quotes of its own within an outer quoted command.
  EXPECT_TRUE(contains(opens[0].options, R"('\\''vl-selftest-sess'\\'')")) << "tmux session named after the target";

  const auto writes = fakecore::shellWrites();
  ASSERT_EQ(writes.size(), 1u) << "the probe goes out in one write";
  // tmux replaces #S with the session's name. The sleep puts a second between showing that name
  // and kill-session, which ends the session.
  EXPECT_EQ(writes[0].data,
            "echo SESS_$((40+2)) IN=$(pwd); tmux display-message -p 'NAME=#S'; sleep 1; tmux kill-session\n");
  // The 93 bytes include the one newline at the end, which makes the shell run the line.
  EXPECT_EQ(writes[0].data.size(), 93u);
}

TEST_F(SessionScripted, TooFewArgumentsOrAShellThatDoesNotOpen) {
  script({"", 0});
  const Outcome few = session({QStringLiteral("server"), QStringLiteral("me")});
  EXPECT_EQ(few.out, "SELFTEST FAIL\n");
  // With two arguments instead of three the test must fail before it asks the server for anything.
  EXPECT_EQ(fakecore::calls("vl_host_key_via"), 0);

  TearDown();
  SetUp();
  // The error text of this reply is what has to appear after ERROR. The connection is already open
  // at this point, so it still has to be closed.
  script({"", 0}, R"({"ok":false,"code":"shell_failed","error":"no terminal"})");
  const Outcome refused = session();
  EXPECT_EQ(refused.out, "ERROR no terminal\nSELFTEST FAIL\n");
  EXPECT_EQ(refused.status, 1);
  const auto closed = fakecore::closedConns();
  EXPECT_NE(std::find(closed.begin(), closed.end(), 7), closed.end()) << "the connection is closed on that road too";
}

// ---- the tailnet tests -------------------------------------------------------------

// The node's answers, read by read (the last one repeats); a text that is no status is a
// failing read with that message.
struct Node {
  std::vector<std::string> statuses;
  std::string start = R"({"ok":true})";
};

// Without `url` the authURL field is left out; with an empty string it is there but empty. The two
// are different answers, and the sign-in cases need both.
std::string status(bool running, const std::string& state, std::optional<std::string> url = std::nullopt) {
  std::string s = R"({"ok":true,"status":{"running":)" + std::string(running ? "true" : "false") +
                  R"(,"state":")" + state + "\"";
  if (url) s += R"(,"authURL":")" + *url + "\"";
  return s + "}}";
}
// The message goes into the JSON as it is, so it must hold no quotes or backslashes.
std::string failing(const std::string& message) {
  return R"({"ok":false,"code":"tailnet_failed","error":")" + message + "\"}";
}

const std::string kNeedsLogin = status(false, "NeedsLogin");
// Names ending in .invalid are reserved and belong to no real host.
const std::string kLink = status(false, "NeedsLogin", "https://login.tailnet.invalid/a/1");
const std::string kRunning = status(true, "Running");

class TailnetScripted : public Scripted {
 protected:
  // `onRead` sees each read's number (from 1) before its answer.
  void script(Node node, std::function<void(int)> onRead = nullptr, std::optional<std::string> exec = std::nullopt) {
    fakecore::Script s;
    // Without a text of its own the command gets the server's default answer, via-42.
    if (exec) {
      server(s, *exec);
    } else {
      server(s);
    }
    s.tailnetStart = [node](const std::string&) { return Reply(node.start); };
    s.tailnetStatus = [this, node, onRead] {
      const int n = ++reads_;
      // The callback runs before the answer is given, so it sees what the test did with the
      // answers before this one.
      if (onRead) onRead(n);
      // Read n takes entry min(n, size) - 1: with three statuses, reads 1 to 4 give entries 0, 1,
      // 2 and 2. The list must not be empty, or the subtraction wraps and at() throws.
      return Reply(node.statuses.at(std::min<size_t>(size_t(n), node.statuses.size()) - 1));
    };
    fakecore::setScript(std::move(s));
  }
  // The count is cleared after the base class has run the leftover events, so a read made there is
  // not counted in the next round.
  void TearDown() override {
    Scripted::TearDown();
    reads_ = 0;
  }
  std::atomic<int> reads_{0};
};

// Reading stops at a running node, at any link that is not empty, or after 40 reads. Stopping is
// not passing: a link that is not https, or an https link in a state other than NeedsLogin, ends
// the test after one read and fails it.
TEST_F(TailnetScripted, SignInStage) {
  struct Case {
    const char* name;
    Node node;
    const char* line;
    int reads;
    bool pass;
  };
  // The printed time is half a second for each wait: a link at the third read comes after two
  // waits, 1.0s. When nothing comes, 40 reads give 20.0s, so the wait after the last read counts
  // too.
  const Case cases[] = {
      {"signed in earlier: running at once", {{kRunning}}, "state=Running signInLinkReady=false after 0.0s", 1, true},
      {"a link at the third read", {{kNeedsLogin, kNeedsLogin, kLink}},
       "state=NeedsLogin signInLinkReady=true after 1.0s", 3, true},
      {"signed in while waiting", {{kNeedsLogin, kRunning}}, "state=Running signInLinkReady=false after 0.5s", 2, true},
      {"a link that is not https", {{status(false, "NeedsLogin", "http://login.invalid/a/1")}},
       "state=NeedsLogin signInLinkReady=false after 0.0s", 1, false},
      {"an https link in another state", {{status(false, "Starting", "https://login.tailnet.invalid/a/1")}},
       "state=Starting signInLinkReady=true after 0.0s", 1, false},
      {"never ready: 40 reads, then the last status", {{kNeedsLogin}},
       "state=NeedsLogin signInLinkReady=false after 20.0s", 40, false},
      {"an empty link is not ready", {{status(false, "NeedsLogin", "")}},
       "state=NeedsLogin signInLinkReady=false after 20.0s", 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    script(c.node);
    const Outcome o = run("--selftest-tailnet", {}, 500ms);
    EXPECT_EQ(o.out, std::string(c.line) + (c.pass ? "\nSELFTEST PASS\n" : "\nSELFTEST FAIL\n"));
    EXPECT_EQ(o.status, c.pass ? 0 : 1);
    EXPECT_EQ(reads_, c.reads);
    // The node is stopped once whether the result is a pass or a fail, unlike on the roads where
    // an error is thrown.
    EXPECT_EQ(fakecore::calls("vl_tailnet_stop"), 1);
  }
  // The fake core still holds the last case's calls here, as no reset follows the loop. The state
  // folder lies under the XDG_DATA_HOME that SetUp() set.
  const std::string config = fakecore::lastText("vl_tailnet_start");
  EXPECT_TRUE(contains(config, R"("hostname":"velmora-selftest")")) << config;
  EXPECT_TRUE(contains(config, "\"stateDir\":\"" + data_.path() + "/Velmora/tailnet\"")) << config;
}

TEST_F(TailnetScripted, FailuresOfTheNodeAreThrown) {
  struct Case {
    const char* name;
    Node node;
    const char* mode;
    QStringList arguments;
    const char* out;
  };
  const QStringList login{QString::fromStdString(data_.file("link")), QStringLiteral("box"), QStringLiteral("me")};
  // The braces decide which call fails: a text after the inner list replaces the start reply,
  // while one inside the list is a status read.
  const Case cases[] = {
      {"the start", {{kRunning}, failing("tailnet state folder: not a folder")}, "--selftest-tailnet", {},
       "ERROR tailnet state folder: not a folder\n"},
      {"a later read", {{kNeedsLogin, failing("tailnet status: context deadline exceeded")}}, "--selftest-tailnet", {},
       "ERROR tailnet status: context deadline exceeded\n"},
      {"the start, signing in", {{kRunning}, failing("no node")}, "--selftest-tailnet-login", login, "ERROR no node\n"},
      {"a read after the link", {{kLink, failing("status broke")}}, "--selftest-tailnet-login", login,
       "sign-in link ready\nERROR status broke\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    script(c.node);
    // The step is longer than the half second between reads of --selftest-tailnet, which does no
    // harm because no times are checked here.
    const Outcome o = run(c.mode, c.arguments, 1000ms);
    EXPECT_EQ(o.out, std::string(c.out) + "SELFTEST FAIL\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(fakecore::calls("vl_tailnet_stop"), 0) << "the node stays up until the process ends";
  }
}

TEST_F(TailnetScripted, SignInHandsTheFirstLinkOverOnceAndPrivately) {
  struct Case {
    const char* name;
    Node node;
    std::string out;
    int reads;
  };
  const std::string link2 = status(false, "NeedsLogin", "https://login.tailnet.invalid/a/2");
  // 240 reads without a link and the link at read 241, the last one: it comes too late to be
  // handed out, so "sign-in link ready" must not be printed.
  std::vector<std::string> lastOnly(240, kNeedsLogin);
  lastOnly.push_back(kLink);
  const std::string ran = "tailnet connected\ncommand through built-in tailnet: true\nSELFTEST PASS\n";
  const Case cases[] = {
      {"signed in earlier", {{kRunning}}, ran, 1},
      {"a link, a newer link, then the sign-in", {{kNeedsLogin, kLink, link2, link2, kRunning}},
       "sign-in link ready\n" + ran, 5},
      {"a link that is not https is never handed out",
       {{status(false, "NeedsLogin", "http://login.tailnet.invalid/a/1"), kRunning}}, ran, 2},
      {"nobody approves: 241 reads", {{kLink}}, "sign-in link ready\nnot approved in time\nSELFTEST FAIL\n", 241},
      {"the link comes only with the last read", {lastOnly}, "not approved in time\nSELFTEST FAIL\n", 241},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string file = data_.file("link.txt");
    vltest::writeFile(file, "left by someone");  // removed at the end, written or not
    ::chmod(file.c_str(), 0644);
    std::vector<std::string> seen;               // the file's text and mode at each read
    // The callback refers to `file` and `seen`, which belong to this round, so no status read may
    // come once the round is over.
    script(c.node, [&](int) {
      struct stat st{};
      if (::stat(file.c_str(), &st) != 0)
        seen.push_back("-");
      else
        seen.push_back(vltest::readFile(file) + " " + std::to_string(st.st_mode & 0777));
    });
    const Outcome o = run("--selftest-tailnet-login", {QString::fromStdString(file), "box", "me"}, 1000ms);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(reads_, c.reads);
    // There is no wait after the last read: 241 reads take 240 s, and 5 reads take 4 s.
    EXPECT_EQ(o.took, std::chrono::seconds(c.reads - 1)) << "a second between reads";
    EXPECT_FALSE(std::filesystem::exists(file)) << "the link file is gone";
    // The link goes out once, as it first came, readable only by this user; before that
    // (and without a link) the file is as it was.
    const auto first = std::find_if(seen.begin(), seen.end(), [](const std::string& s) { return s.rfind("https", 0) == 0; });
    EXPECT_EQ(first != seen.end(), contains(c.out, "sign-in link ready"));
    // Each entry was noted before its read was answered. A link that comes with read 2 therefore
    // shows in the file from read 3 on, and the newer link after it must change nothing. The modes
    // are printed in decimal: 0644 is 6*64 + 4*8 + 4 = 420, and 0600 is 384.
    for (auto it = seen.begin(); it != seen.end(); ++it)
      EXPECT_EQ(*it, it < first ? "left by someone 420" : "https://login.tailnet.invalid/a/1 384");  // 0644, 0600
    const bool connected = contains(c.out, "tailnet connected");
    EXPECT_EQ(fakecore::calls("vl_connect"), connected ? 1 : 0);
    // When nobody approves, the test ends without a connection and without stopping the node.
    EXPECT_EQ(fakecore::calls("vl_tailnet_stop"), connected ? 1 : 0);
  }
}

TEST_F(TailnetScripted, SignInThenTheCommandThroughTheTailnet) {
  script({{kRunning}});
  const QStringList arguments{QString::fromStdString(data_.file("link")), QStringLiteral("box.tail"),
                              QStringLiteral("me")};
  ASSERT_EQ(run("--selftest-tailnet-login", arguments, 1000ms).status, 0);
  EXPECT_TRUE(contains(fakecore::lastText("vl_tailnet_start"), R"("hostname":"velmora")"));
  // The look at the host key and the connect must take the same road, through the tailnet and with
  // the same sign-in; only the connect carries the pinned key.
  for (const char* entry : {"vl_host_key_via", "vl_connect"}) {
    const std::string config = fakecore::lastText(entry);
    for (const char* part : {R"("host":"box.tail")", R"("port":22)", R"("user":"me")", R"("network":"tailnet")",
                             R"("auth":"none")", R"("timeoutSec":15)"})
      EXPECT_TRUE(contains(config, part)) << part << " in " << entry << ": " << config;
  }
  EXPECT_TRUE(contains(fakecore::lastText("vl_connect"), std::string(R"("pinnedHostKey":")") + kServerKey + "\""));
  const auto execs = fakecore::execCalls();
  ASSERT_EQ(execs.size(), 1u);
  // The typed text does not contain via-42, so finding it in the output shows that a shell ran the
  // command.
  EXPECT_EQ(execs[0].command, "echo via-$((40+2))");
  EXPECT_TRUE(execs[0].stdinNull);
  EXPECT_EQ(execs[0].timeoutMs, 30000);
  // The whole list is compared: connection 7 is closed exactly once and no other is.
  EXPECT_EQ(fakecore::closedConns(), std::vector<int64_t>{7});

  struct Case {
    const char* name;
    QStringList arguments;
    Node node;
    std::optional<std::string> exec;
    std::string out;
  };
  // A missing parent folder makes the write fail for any user, root included, which a folder
  // without write permission would not.
  const std::string nowhere = data_.file("no-such-folder") + "/link";
  // The expected texts leave out the verdict line, which is added below. A command that runs but
  // gives the wrong text prints false; one that fails prints its error instead of that line.
  const Case cases[] = {
      {"too few arguments", {QStringLiteral("f"), QStringLiteral("box")}, {{kRunning}}, std::nullopt, ""},
      {"a link file that cannot be written", {QString::fromStdString(nowhere), "box", "me"}, {{kLink}}, std::nullopt,
       "ERROR The sign-in link cannot be written to " + nowhere + ": No such file or directory\n"},
      {"no via-42", arguments, {{kRunning}}, R"({"ok":true,"stdout":"via-\n","stderr":"","exitCode":0})",
       "tailnet connected\ncommand through built-in tailnet: false\n"},
      {"the command fails", arguments, {{kRunning}},
       R"({"ok":false,"code":"exec_failed","error":"the command timed out"})",
       "tailnet connected\nERROR the command timed out\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    script(c.node, nullptr, c.exec);
    const Outcome o = run("--selftest-tailnet-login", c.arguments, 1000ms);
    EXPECT_EQ(o.out, c.out + "SELFTEST FAIL\n");
    EXPECT_EQ(o.status, 1);
    // Missing arguments must be noticed before the node is started, not only before the
    // connection.
    if (c.arguments.size() < 3) {
      EXPECT_EQ(fakecore::calls("vl_tailnet_start"), 0);
    }
  }
}

}  // namespace

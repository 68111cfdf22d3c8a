// The SSH self test in process over the fake core, on a manual clock: the shell's endings
// (a pass, a status other than 0, output without the column count, a server that closes
// during the shell, a shell that never ends), the two faults of a core (a wrong pin that
// connects, a mismatch reported as an ordinary failure), where each failing step stops the
// run, what goes to the core (the wrong pin, the forward, the shell's options and script),
// and the port argument.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FakeCore.h"
#include "process.h"
#include "selftest/SelfTest.h"
#include "selftest/SshTests.h"
#include "store/Clock.h"
#include "tcp_tools.h"
#include "temp_dir.h"
#include "wait.h"
#include "scripted_shell.h"
#include "stdout_capture.h"

namespace {

using namespace vl::app;
using namespace std::chrono_literals;
using fakecore::Reply;

// The text by which script() tells the two connects of a run apart: a config that contains it gets
// wrongPinReply, any other gets connection 7. It has to equal SelfTest::wrongPin(), which
// WhatTheCoreIsAskedFor checks; with a different value the wrong-pin connect would be answered as
// a good one and the run would report it as accepted.
constexpr const char* kWrongPin = "AAAAC3NzaC1lZDI1NTE5AAAAIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

using selftesttest::hostKey;
using selftesttest::ScriptedShell;
using selftesttest::StdoutCapture;

// What the scripted shell does once the script has been written to it.
struct ShellEnd {
  std::string output;
  // With no code the run ends only through the clock that run() moves on, and prints "shell
  // exit=timeout".
  std::optional<int> code;  // none: it never ends
  std::string message;
};

// A server as the fake core plays it; each step can fail instead.
struct World {
  // Each reply is a raw string, so a \n inside it stays two characters, as a JSON escape, and
  // becomes a newline only when the reply is parsed.
  std::string probe = R"({"ok":true,"hostKey":)" + hostKey(false) + "}";
  // The connect with the wrong pin: a mismatch, unless a faulty core says otherwise.
  std::string wrongPinReply = R"({"ok":false,"code":"hostkey_mismatch","error":"host key mismatch","hostKey":)" +
                              hostKey(false) + "}";
  // The run asks for "echo vl-$((40+2))", so 42 stands for a remote shell that did the sum; a
  // reply with "vl-" alone fails even with exit code 0.
  std::string execReply = R"({"ok":true,"stdout":"vl-42\n","stderr":"","exitCode":0})";
  // Optional because the usual reply needs the greeter's port, which is known only in the fixture;
  // script() fills it in.
  std::optional<std::string> forwardReply;  // none: a forward to the greeter
  std::string shellReply = R"({"ok":true,"shell":5})";
  // SH_42 is the sum from the script, and 100 the width the shell is opened with ("cols":100), as
  // tput would print it.
  ShellEnd shell{"SH_42\r\n100\r\n", 0, ""};
};

// The status stays -1 if the run has not finished by the time run() stops waiting, so it matches
// neither a pass (0) nor a failure (1).
struct Outcome {
  std::string out;
  int status = -1;
};

class SshScripted : public ::testing::Test {
 protected:
  // Several tests call TearDown() and SetUp() by hand between cases. The reset of the fake core is
  // what lets them count calls per case, such as one shell open and one write.
  void SetUp() override {
    fakecore::reset();
    SelfTest::setClock(&clock_);
  }
  // The shell is reset before the remaining events are processed, and the clock is taken back
  // last, because SelfTest holds a pointer to a member of this fixture.
  void TearDown() override {
    shell_.reset();
    QCoreApplication::processEvents();
    SelfTest::setClock(nullptr);
  }

  // The lambdas copy `w`, so a temporary World will do. The shell's lambda also keeps `this` and
  // must not be called once the fixture is gone.
  void script(const World& w) {
    fakecore::Script s;
    s.hostKeyVia = [w](const std::string&, fakecore::SignCall) { return Reply(w.probe); };
    s.connect = [w](const std::string& config, fakecore::SignCall) {
      // The pin is looked for anywhere in the config text, whichever of the two connects comes
      // first.
      if (config.find(kWrongPin) != std::string::npos) return Reply(w.wrongPinReply);
      return Reply(R"({"ok":true,"conn":7,"hostKey":)" + hostKey(true) + "}");
    };
    s.exec = [w](const fakecore::ExecCall&) { return Reply(w.execReply); };
    // A real listening port: the forward's reply names it as localPort, so the banner is read from
    // greeter_ with no forwarding in between.
    const int greeter = greeter_.port();
    s.forwardOpen = [w, greeter](int64_t, const std::string&, int32_t) {
      return Reply(w.forwardReply.value_or(R"({"ok":true,"forward":3,"localPort":)" + std::to_string(greeter) + "}"));
    };
    s.shellOpen = [this, w](const fakecore::ShellOpenCall& call) {
      // A refused shell gets no answer, so answered() stays false and the clock stands still; the
      // run then has to end by the error alone. The test is on the exact text "ok":true, without a
      // space.
      if (w.shellReply.find("\"ok\":true") != std::string::npos)
        shell_.answer(call, w.shell.output, w.shell.code, w.shell.message);
      return Reply(w.shellReply);
    };
    fakecore::setScript(std::move(s));
  }

  // Runs "--selftest-ssh" with its verdict; the clock moves only once the shell has had its say.
  Outcome run(const QStringList& arguments = {QStringLiteral("server"), QStringLiteral("me")}) {
    Outcome o;
    std::optional<int> status;
    {
      StdoutCapture capture;
      // Stores the result when the run ends, which makes `status` both the result and the sign to
      // stop waiting. It is declared outside the block so that it is still there after the capture
      // has ended.
      auto hold = [](QCoro::Task<int> t, std::optional<int>* into) -> QCoro::Task<void> { *into = co_await t; };
      auto running = hold(SelfTest::verdict(QStringLiteral("--selftest-ssh"), arguments, nullptr), &status);
      vltest::waitUntil([&] {
        QCoreApplication::processEvents();
        // Until the shell has answered, no time passes, hence the fixed "connected in 0ms". After
        // that each round adds 250ms, so a shell that never ends reaches its time limit without a
        // real wait of that length.
        if (!status && shell_.answered()) clock_.advance(250ms);
        return status.has_value();
      });
      o.out = capture.text();
    }
    o.status = status.value_or(-1);
    return o;
  }

  ManualClock clock_;
  vltest::Greeter greeter_{"SSH-2.0-OpenSSH_9.2p1\r\n"};
  ScriptedShell shell_;
};

// What a run prints when all steps before the shell pass; the cases add only the lines from the
// shell on.
constexpr const char* kUpToTheShell =
    "connected in 0ms pinned=true\n"
    "exec exit=0\n"
    "wrong pin rejected\n"
    "port forward banner: true\n";

TEST_F(SshScripted, TheShellDecidesThePass) {
  struct Case {
    const char* name;
    ShellEnd end;
    const char* last;
    int status;
  };
  // In the first case the terminal echoes the typed command. The echo holds "SH_$((40+2))" and not
  // "SH_42", so only the command's own output can supply the text looked for.
  const Case cases[] = {
      {"both texts, status 0", {"bash-5.2$ echo SH_$((40+2)); tput cols; exit\r\nSH_42\r\n100\r\nexit\r\n", 0, ""},
       "shell exit=0\nSELFTEST PASS\n", 0},
      {"tput missing", {"SH_42\r\nbash: tput: command not found\r\n", 0, ""}, "shell exit=0\nSELFTEST FAIL\n", 1},
      {"not 100 columns", {"SH_42\r\n80\r\n", 0, ""}, "shell exit=0\nSELFTEST FAIL\n", 1},
      {"status other than 0", {"SH_42\r\n100\r\n", 1, ""}, "shell exit=1\nSELFTEST FAIL\n", 1},
      {"server closes during the shell", {"SH_42\r\n", -1, "connection lost"}, "shell exit=-1\nSELFTEST FAIL\n", 1},
      {"never ends", {"SH_42\r\n100\r\n", std::nullopt, ""}, "shell exit=timeout\nSELFTEST FAIL\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    World w;
    w.shell = c.end;
    script(w);
    const Outcome o = run();
    EXPECT_EQ(o.out, std::string(kUpToTheShell) + c.last);
    EXPECT_EQ(o.status, c.status);

    const auto opens = fakecore::shellOpens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].conn, 7);
    EXPECT_EQ(opens[0].options,
              R"({"term":"xterm-256color","cols":100,"rows":30,"command":"bash --noprofile --norc","noPty":false})");
    const auto writes = fakecore::shellWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].data, "echo SH_$((40+2)); tput cols; exit\n");
    // 3 and 7 are the handles that script() hands out; both are released even when the shell fails
    // or times out.
    EXPECT_EQ(fakecore::closedForwards(), std::vector<int64_t>{3});
    const auto closed = fakecore::closedConns();
    EXPECT_NE(std::find(closed.begin(), closed.end(), 7), closed.end()) << "the connection is closed at the end";
  }
}

TEST_F(SshScripted, WhatTheCoreIsAskedFor) {
  script(World{});
  ASSERT_EQ(run({QStringLiteral("server.example"), QStringLiteral("me"), QStringLiteral("2200")}).status, 0);
  const std::string probe = fakecore::lastText("vl_host_key_via");
  EXPECT_NE(probe.find(R"("host":"server.example")"), std::string::npos) << probe;
  EXPECT_NE(probe.find(R"("port":2200)"), std::string::npos) << probe;
  EXPECT_NE(probe.find(R"("auth":"none")"), std::string::npos) << probe;
  // The probe is there to learn the host key, so it goes out without a pin.
  EXPECT_EQ(probe.find("pinnedHostKey"), std::string::npos) << probe;
  // One connect that succeeds and one with the wrong pin; the probe is a separate call and does
  // not count here.
  EXPECT_EQ(fakecore::calls("vl_connect"), 2);
  // the last connect is the one with the wrong pin
  const std::string wrong = fakecore::lastText("vl_connect");
  EXPECT_NE(wrong.find(std::string(R"("pinnedHostKey":")") + kWrongPin + "\""), std::string::npos) << wrong;
  EXPECT_NE(wrong.find(R"("timeoutSec":15)"), std::string::npos) << wrong;
  const auto execs = fakecore::execCalls();
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_EQ(execs[0].command, "echo vl-$((40+2))");
  EXPECT_TRUE(execs[0].stdinNull);
  EXPECT_EQ(execs[0].timeoutMs, 30000);
  EXPECT_EQ(SelfTest::wrongPin().toStdString(), kWrongPin);
}

TEST_F(SshScripted, TheTwoFaultsOfACore) {
  {
    World accepts;
    // Handle 8 differs from the good connection's 7, so the list of closed connections shows that
    // this one was closed too.
    accepts.wrongPinReply = R"({"ok":true,"conn":8,"hostKey":)" + hostKey(false) + "}";
    script(accepts);
    const Outcome o = run();
    EXPECT_EQ(o.out, "connected in 0ms pinned=true\nexec exit=0\nwrong pin was accepted\nSELFTEST FAIL\n");
    EXPECT_EQ(o.status, 1);
    const auto closed = fakecore::closedConns();
    EXPECT_NE(std::find(closed.begin(), closed.end(), 8), closed.end()) << "the wrongly accepted connection is closed";
    // The run stops at the accepted pin and never gets to the forward.
    EXPECT_EQ(fakecore::calls("vl_forward_open"), 0);
  }
  {
    TearDown();
    SetUp();
    World ordinary;
    // Only the code differs in kind from a mismatch: a refusal for another reason does not count
    // as "wrong pin rejected", and the core's text is printed as an error.
    ordinary.wrongPinReply = R"({"ok":false,"code":"connect_failed","error":"the server hung up"})";
    script(ordinary);
    const Outcome o = run();
    EXPECT_EQ(o.out, "connected in 0ms pinned=true\nexec exit=0\nERROR the server hung up\nSELFTEST FAIL\n");
    EXPECT_EQ(o.status, 1);
  }
}

TEST_F(SshScripted, EachFailingStepEndsTheRunThere) {
  struct Case {
    const char* name;
    // Changes one reply of a World that would otherwise pass, so the lines before the failure show
    // how far the run got. An answer with the wrong content ends without an ERROR line; a refusal
    // by the core prints its text.
    std::function<void(World&)> change;
    std::string out;
  };
  const Case cases[] = {
      {"the probe fails",
       [](World& w) { w.probe = R"({"ok":false,"code":"connect_failed","error":"no such host"})"; },
       "ERROR no such host\nSELFTEST FAIL\n"},
      {"no vl-42", [](World& w) { w.execReply = R"({"ok":true,"stdout":"vl-\n","stderr":"","exitCode":0})"; },
       "connected in 0ms pinned=true\nexec exit=0\nSELFTEST FAIL\n"},
      {"no exit status",
       [](World& w) { w.execReply = R"({"ok":true,"stdout":"","stderr":"bash: echo: write error","exitCode":-1})"; },
       "connected in 0ms pinned=true\nexec exit=-1\nSELFTEST FAIL\n"},
      {"the forward fails",
       [](World& w) { w.forwardReply = R"({"ok":false,"code":"forward_failed","error":"no forwarding here"})"; },
       "connected in 0ms pinned=true\nexec exit=0\nwrong pin rejected\nERROR no forwarding here\nSELFTEST FAIL\n"},
      {"the shell does not open",
       [](World& w) { w.shellReply = R"({"ok":false,"code":"shell_failed","error":"no terminal"})"; },
       std::string(kUpToTheShell) + "ERROR no terminal\nSELFTEST FAIL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    World w;
    c.change(w);
    script(w);
    const Outcome o = run();
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.status, 1);
  }
}

TEST_F(SshScripted, AForwardWithoutAHandleIsNotClosed) {
  World w;
  // The port is valid, so the banner can be read and the run passes, but -1 is no handle to give
  // to vl_forward_close.
  w.forwardReply = R"({"ok":true,"forward":-1,"localPort":)" + std::to_string(greeter_.port()) + "}";
  script(w);
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(fakecore::calls("vl_forward_close"), 0);
}

TEST(PortArgument, TheThirdArgumentAsAWholeNumberElse22) {
  struct Case {
    QStringList arguments;
    int64_t port;
  };
  // One optional sign and then ASCII digits, with nothing before or after, else 22. There is no
  // check for a valid port: "-5" gives -5. Digits are read in base ten, so "0022" is 22 and not
  // the octal 18, and a number too large for 64 bits falls back to 22.
  const Case cases[] = {
      {{"h", "u"}, 22},
      {{"h", "u", ""}, 22},
      {{"h", "u", "abc"}, 22},
      {{"h", "u", "2200"}, 2200},
      {{"h", "u", "+2200"}, 2200},
      {{"h", "u", "-5"}, -5},
      {{"h", "u", "0022"}, 22},
      {{"h", "u", "+"}, 22},
      {{"h", "u", "-"}, 22},
      {{"h", "u", " 2200"}, 22},
      {{"h", "u", "2200 "}, 22},
      {{"h", "u", "22.0"}, 22},
      {{"h", "u", "0x16"}, 22},
      {{"h", "u", "+-1"}, 22},
      {{"h", "u", "２２００"}, 22},  // full-width digits are no decimal number here
      {{"h", "u", "99999999999999999999"}, 22},
      {{"h", "u", "2200", "extra"}, 2200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SelfTest::portArgument(c.arguments), c.port) << c.arguments.join(u'|').toStdString();
}

}  // namespace

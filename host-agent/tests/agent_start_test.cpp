// "agent start" as the app meets it: the real binary, a detached supervisor,
// the fake coding agent on the login PATH.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "agent_state.h"
#include "as_user.h"
#include "fake_claude.h"
#include "process.h"

using namespace vlhost;
using vltest::waitUntil;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs the vlhost binary in a temporary home and checks three traces of each start: the JSON
// reply, the agent folder (state.json, events.jsonl, the log) and the runs the fake agent
// recorded. A test sets the fake's script before the start that should use it, then polls the
// state, because the supervisor and its agent go on working after the reply. Pids seen in replies
// are collected, so that teardown can kill supervisors that outlive the test.
bool isSupervisorPid(int64_t pid) {
  auto cmd = vltest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  // The explicit length 16 (6 for "agent" and its NUL, 10 for "supervise" and its NUL) keeps the
  // embedded NULs; built from the bare literal, the string would end after "agent" and match far
  // more processes.
  return cmd.find(std::string("agent\0supervise\0", 16)) != std::string::npos;
}

class AgentStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(proj);
    setenv("HOME", home.path().c_str(), 1);  // for the in-process helpers (readState, sendLine)
  }
  void TearDown() override {
    // The command line is checked again before the kill, since a supervisor that has ended may
    // have left its pid to an unrelated process.
    for (int64_t pid : supervisors)
      if (isSupervisorPid(pid)) kill(static_cast<pid_t>(pid), SIGKILL);
    // SIGKILL gives a supervisor no chance to stop its agent, so the agents are killed separately.
    // The negative number addresses the whole process group, which takes in the agent's children
    // too.
    for (const auto& r : fake.runs()) kill(-json::parse(r)["pgid"].get<int>(), SIGKILL);
  }
  // OWN_VAR stands for a variable vlhost inherits; the environment test lets the env file override
  // it.
  std::vector<std::string> env() { return {"HOME=" + home.path(), "SHELL=/bin/sh", "OWN_VAR=own"}; }
  // Runs vlhost with the arguments; the reply line parsed (null when none).
  json vlhost(std::vector<std::string> args, int* status = nullptr) {
    args.insert(args.begin(), VLHOST_BIN);
    auto r = vltest::run(args, "", env());
    if (status) *status = r.status;
    // The third argument turns parse exceptions off: unreadable output becomes a discarded value,
    // returned as null below.
    auto j = json::parse(r.out, nullptr, false);
    // Replies with "already" carry a state too, so one pid can be listed twice; teardown checks
    // each entry before it signals.
    if (j.is_object() && j.contains("state")) supervisors.push_back(j["state"]["pid"].get<int64_t>());
    return j.is_discarded() ? json() : j;
  }
  json start(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"agent", "start", "-id", "a1", "-dir", proj};
    a.insert(a.end(), extra.begin(), extra.end());
    return vlhost(a);
  }
  std::string folder() { return home.path() + "/.vlhost/agents/a1"; }
  // With no readable state this is a default AgentState, so polling can begin before the
  // supervisor has written its first one.
  AgentState state() { return readState(folder()).value_or(AgentState{}); }
  bool stateIs(const std::string& s) { return state().status == s; }
  std::vector<json> records(const std::string& subtype) {
    std::vector<json> out;
    for (const auto& l : vltest::fileLines(folder() + "/events.jsonl")) {
      // Agent output and vlhost's own records share this file, and it may be read while it grows;
      // lines that don't parse as objects are skipped instead of failing the test.
      auto j = json::parse(l, nullptr, false);
      if (j.is_object() && j.value("type", "") == "vlhost" && j.value("subtype", "") == subtype) out.push_back(j);
    }
    return out;
  }

  // The order matters: proj and fake are initialized from home.path(), so home must be declared
  // first. It is also destroyed last.
  vltest::TempDir home{"vl-start"};
  std::string proj = home.path() + "/proj";
  vltest::FakeClaude fake{home.path()};
  std::vector<int64_t> supervisors;
};

}  // namespace

// Most cases carry two faults at once, and the code in the reply shows which check comes first. A
// bad id with 25 options answers bad_args, while a bad id with a bad -resume answers bad_id; so
// options are checked before the id, and the id before the conversation.
TEST_F(AgentStartTest, ChecksRunInOrderWithTheirCodes) {
  std::string file = home.path() + "/plain-file";
  vltest::writeFile(file, "x");
  std::string items25 = "[";
  // The comma is left out for i = 0 only, which gives a valid JSON array of 25 strings.
  for (int i = 0; i < 25; ++i) items25 += std::string(i ? "," : "") + "\"-x\"";
  items25 += "]";
  struct Case {
    std::vector<std::string> args;
    std::string code, error;
  };
  const Case cases[] = {
      {{"agent"}, "usage", "agent needs a subcommand"},
      {{"agent", "bogus", "-id", "a1"}, "usage", "unknown agent subcommand \"bogus\""},
      {{"agent", "start", "-nope"}, "usage", "flag provided but not defined: -nope"},
      {{"agent", "bogus", "-args", "[1]"}, "bad_args", "extra options are not readable"},
      {{"agent", "start", "-id", "bad id", "-args", items25}, "bad_args", "too many extra options"},
      {{"agent", "start", "-id", "bad id", "-env", "{\"ld_preload\":\"x\"}"}, "bad_env", "ld_preload cannot be set here"},
      {{"agent", "start", "-id", "bad id", "-resume", "x"}, "bad_id", "invalid agent id"},
      {{"agent", "start", "-id", std::string(65, 'a')}, "bad_id", "invalid agent id"},
      {{"agent", "start", "-id", "a1", "-resume", "1234567", "-provider", "codex"}, "bad_resume", "invalid conversation id"},
      {{"agent", "start", "-id", "a1", "-provider", "codex", "-mode", "auto"}, "bad_provider",
       "provider \"codex\" has no structured mode yet"},
      {{"agent", "start", "-id", "a1", "-mode", "auto", "-dir", "/nonexistent"}, "bad_mode", "mode \"auto\" is not allowed"},
      {{"agent", "start", "-id", "a1", "-mode", "default"}, "bad_mode", "mode \"default\" is not allowed"},
      {{"agent", "start", "-id", "a1", "-dir", "/nonexistent"}, "bad_dir", "project folder does not exist"},
      {{"agent", "start", "-id", "a1", "-dir", file}, "bad_dir", "project folder does not exist"},
      {{"agent", "start", "-id", "a1"}, "bad_dir", "project folder does not exist"},
  };
  for (const auto& c : cases) {
    int status = 0;
    json r = vlhost(c.args, &status);
    EXPECT_EQ(status, 1) << c.args.back();
    // Both sides are dumped with sorted keys, so this compares the entire reply: an extra member
    // would fail as well.
    EXPECT_EQ(r.dump(), json({{"code", c.code}, {"error", c.error}, {"ok", false}}).dump()) << c.args.back();
  }
  // A refused start must leave nothing behind, even in the cases whose id "a1" is valid: no agent
  // run and no agent folder.
  EXPECT_TRUE(fake.runs().empty());
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(AgentStartTest, StartsDetachedWithTheAgentsCommandLineAndVariables) {
  fs::create_directories(home.path() + "/.vlhost");
  // Each variable tests one step of precedence: FROM_FILE is set here only, BOTH is also in the
  // request, and OWN_VAR is also in the environment vlhost starts with.
  vltest::writeFile(home.path() + "/.vlhost/env", "FROM_FILE='file'\nBOTH='file'\nOWN_VAR='file'\n");
  json r = start({"-args", R"(["--append-system-prompt","be brief","--x=1"])", "-env",
                  R"({"BOTH":"request","SECRET_TOKEN":"s3cret"})", "-mode", "plan"});
  ASSERT_TRUE(r["ok"].get<bool>()) << r;
  EXPECT_FALSE(r.contains("already"));
  // the reply reads the record once the supervisor listens; by then the agent may
  // already have said its init line
  EXPECT_TRUE(r["state"]["status"] == "starting" || r["state"]["status"] == "idle") << r;
  // the record in field order, empty fields left out (checked on the raw reply)
  auto raw = vltest::run({VLHOST_BIN, "agent", "start", "-id", "a1", "-dir", proj, "-args",
                          R"(["--append-system-prompt","be brief","--x=1"])", "-env",
                          R"({"BOTH":"request","SECRET_TOKEN":"s3cret"})", "-mode", "plan"},
                         "", env());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // raw text is needed because parsing would sort the keys and hide the field order.
  EXPECT_EQ(raw.out.rfind(R"({"already":true,"ok":true,"state":{"id":"a1","provider":"claude","dir":")" + proj +
                              R"(","mode":"plan","wanted":"plan","guard":"on","args":"[\"--append-system-prompt\",)",
                          0),
            0u)
      << raw.out;

  int64_t pid = r["state"]["pid"].get<int64_t>();
  auto cmdline = vltest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  // The kernel separates arguments with NULs. After the replacement an empty argument shows as two
  // spaces in a row, as after -resume, and the final NUL as the trailing space.
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  EXPECT_EQ(cmdline, std::string(VLHOST_BIN) + " agent supervise -id a1 -provider claude -dir " + proj +
                         " -mode plan -resume  -guard on ");
  // The options and variables travel in this file instead of on the command line; the supervisor
  // has to have read and removed it by the time start replies.
  EXPECT_FALSE(fs::exists(folder() + "/supervisor.opts"));
  EXPECT_EQ(getsid(static_cast<pid_t>(pid)), pid);  // its own session

  // The reply only proves that the supervisor listens; the agent may not have recorded its run
  // yet.
  ASSERT_TRUE(waitUntil([&] { return fake.runs().size() == 1; }));
  json run = json::parse(fake.runs()[0]);
  std::vector<std::string> argv = run["argv"];
  argv.erase(argv.begin());
  std::vector<std::string> want = {"-p", "--output-format", "stream-json", "--input-format", "stream-json",
                                   "--verbose", "--permission-prompt-tool", "stdio", "--permission-mode", "plan",
                                   "--allow-dangerously-skip-permissions", "--settings"};
  // Second from the end is --allow-dangerously-skip-permissions; --settings stays last, which the
  // offsets below depend on.
  if (geteuid() == 0) want.erase(want.end() - 2);  // the agent CLI refuses it to root
  // The one extra element is the value of --settings. Stopping here when it is missing keeps the
  // iterators below inside argv.
  ASSERT_GE(argv.size(), want.size() + 1);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + static_cast<long>(want.size())), want);
  // Starts after the --settings value, whose content is not compared.
  std::vector<std::string> tail(argv.begin() + static_cast<long>(want.size()) + 1, argv.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--append-system-prompt", "be brief", "--x=1", "--add-dir",
                                            home.path() + "/.vlhost/uploads"}));
  EXPECT_TRUE(fs::is_directory(home.path() + "/.vlhost/uploads"));
  EXPECT_EQ(run["cwd"], proj);
  EXPECT_EQ(run["env"]["CLAUDE_CODE_ENABLE_TODO_TOOLS"], "1");
  EXPECT_EQ(run["env"]["FROM_FILE"], "file");
  EXPECT_EQ(run["env"]["OWN_VAR"], "file");  // the env file comes after our own environment
  EXPECT_EQ(run["env"]["BOTH"], "request");   // and the request's variables after the file
  EXPECT_EQ(run["env"]["SECRET_TOKEN"], "s3cret");
  // Leading its own group lets one signal reach the agent with its children and leave the
  // supervisor out.
  EXPECT_EQ(run["pgid"], run["pid"]);  // a process group of its own
  // secrets never on a command line
  EXPECT_EQ(vltest::readFile("/proc/" + std::to_string(pid) + "/cmdline").find("s3cret"), std::string::npos);
}

// Walks through the choices start has when an agent already runs: same options keep it, another
// mode keeps it and sends a switch, other options replace it when idle but not while it works.
TEST_F(AgentStartTest, KeepsFittingOrBusyAgentsAndReplacesIdleOnes) {
  fake.script({R"({"init":true})", R"({"serve":true})"});
  json first = start({"-args", R"(["--a"])"});
  ASSERT_TRUE(first["ok"].get<bool>()) << first;
  int64_t pid1 = first["state"]["pid"];
  ASSERT_TRUE(waitUntil([&] { return stateIs("idle"); }));

  json same = start({"-args", R"(["--a"])"});
  EXPECT_TRUE(same["already"].get<bool>());
  EXPECT_EQ(same["state"]["pid"], pid1);
  EXPECT_EQ(fake.runs().size(), 1u);

  // the same options with another mode: kept, and asked to switch
  json switched = start({"-args", R"(["--a"])", "-mode", "acceptEdits"});
  EXPECT_TRUE(switched["already"].get<bool>());
  ASSERT_TRUE(waitUntil([&] { return state().wanted == "acceptEdits"; }));
  // the state is written before the request reaches the agent's input
  ASSERT_TRUE(waitUntil([&] {
    // The input may still be empty at this point, so that is tested before back() is used.
    auto in = fake.stdinLines();
    return !in.empty() && in.back().find(R"("request_id":"vlhost-wanted-)") != std::string::npos;
  }));

  // other options while idle: a new supervisor
  fake.script({R"({"init":true})", R"({"until":"user"})", R"({"hold":true})"});
  json other = start({"-args", R"(["--b"])", "-mode", "acceptEdits"});
  ASSERT_TRUE(other["ok"].get<bool>()) << other;
  EXPECT_FALSE(other.contains("already"));
  int64_t pid2 = other["state"]["pid"];
  EXPECT_NE(pid2, pid1);
  // Checked without waiting: start may reply only after the old supervisor has gone, or two would
  // share one folder.
  EXPECT_FALSE(isSupervisorPid(pid1));
  ASSERT_EQ(records("exited").size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return stateIs("idle"); }));
  EXPECT_EQ(state().sessionId, "fake-session-0001");  // carried over

  // other options while working: kept with its old ones
  ASSERT_FALSE(sendLine(folder(), R"({"type":"user","message":{"role":"user","content":"go"}})"));
  // The script waits for a user line and then holds, so the agent stays in "working" while the
  // next start comes in.
  ASSERT_TRUE(waitUntil([&] { return stateIs("working"); }));
  json busy = start({"-args", R"(["--c"])", "-mode", "acceptEdits"});
  EXPECT_TRUE(busy["already"].get<bool>());
  EXPECT_EQ(busy["state"]["pid"], pid2);
  // The reply shows the options in force, "--b", not the "--c" just asked for; that is how a
  // caller can tell its options were not taken up.
  EXPECT_EQ(busy["state"]["args"], R"(["--b"])");
  EXPECT_EQ(fake.runs().size(), 2u);
}

TEST_F(AgentStartTest, SigtermEndsTheAgentAndARestartKeepsTheAgentsOwnMode) {
  fake.script({R"({"init":true})", R"({"out":{"type":"system","subtype":"status","permissionMode":"acceptEdits"}})",
               R"({"hold":true})"});
  json r = start({"-mode", "plan"});
  ASSERT_TRUE(r["ok"].get<bool>()) << r;
  // The agent changes its mode by itself after its init line. Killing it before the state shows
  // that would leave plan stored and nothing to carry over.
  ASSERT_TRUE(waitUntil([&] { return state().mode == "acceptEdits"; }));
  int64_t pid = r["state"]["pid"];
  kill(static_cast<pid_t>(pid), SIGTERM);
  ASSERT_TRUE(waitUntil([&] { return stateIs("exited"); }));
  auto ex = records("exited");
  ASSERT_EQ(ex.size(), 1u);
  // An agent ended by a signal has no exit status of its own and is recorded as -1.
  EXPECT_EQ(ex[0]["code"], -1);
  // Neither the record nor the socket is waited for, so both must be settled before the state says
  // "exited".
  EXPECT_FALSE(fs::exists(folder() + "/in.sock"));

  json again = start({"-mode", "plan"});
  ASSERT_TRUE(again["ok"].get<bool>()) << again;
  // The request repeats plan, the mode asked for the first time, so it is not taken as a new
  // choice and the agent's later switch to acceptEdits wins.
  EXPECT_EQ(again["state"]["mode"], "acceptEdits");
  ASSERT_TRUE(waitUntil([&] { return fake.runs().size() == 2; }));
  std::vector<std::string> argv = json::parse(fake.runs()[1])["argv"];
  auto at = std::find(argv.begin(), argv.end(), "--permission-mode");
  ASSERT_NE(at, argv.end());
  EXPECT_EQ(*(at + 1), "acceptEdits");
  // The request named no conversation; the id comes from the stored state.
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--resume"), argv.end());
}

TEST_F(AgentStartTest, ASupervisorThatNeverListensIsASpawnFailure) {
  fs::create_directories(folder());
  int lock = open((folder() + "/supervisor.lock").c_str(), O_RDWR | O_CREAT, 0600);
  // A flock conflicts between separately opened descriptors, so holding it here keeps the
  // supervisor from getting its own lock, and it ends before it listens.
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  int status = 0;
  json r = vlhost({"agent", "start", "-id", "a1", "-dir", proj}, &status);
  close(lock);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(r.dump(), R"({"code":"spawn","error":"agent did not start, see supervisor.log","ok":false})");
  // The reply only points to the log, so the real cause must be found there.
  EXPECT_NE(vltest::readFile(folder() + "/supervisor.log").find("lock:"), std::string::npos);
  EXPECT_TRUE(fake.runs().empty());
}

// The state looks like an idle agent with other options, which start would normally stop and
// replace. Its pid is alive but belongs to a plain sleep, so start must treat the agent as not
// running.
TEST_F(AgentStartTest, AForeignPidInTheStateIsNeverSignalled) {
  pid_t other = vltest::spawn({"sleep", "60"});
  ASSERT_GT(other, 0);
  fs::create_directories(folder());
  vltest::writeFile(folder() + "/state.json",
                    R"({"id":"a1","status":"idle","pid":)" + std::to_string(other) + R"(,"version":"0.6.1","args":"[\"--old\"]"})");
  json r = start();
  ASSERT_TRUE(r["ok"].get<bool>()) << r;
  EXPECT_FALSE(r.contains("already"));
  EXPECT_TRUE(vltest::alive(other));
  vltest::terminate(other);
}

TEST_F(AgentStartTest, TwoStartsAtOnceMakeOneSupervisor) {
  json a, b;
  std::thread t1([&] { a = start(); });
  std::thread t2([&] { b = start(); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a["ok"].get<bool>()) << a;
  ASSERT_TRUE(b["ok"].get<bool>()) << b;
  EXPECT_EQ(a["state"]["pid"], b["state"]["pid"]);
  // The two values must differ: one call launched the supervisor and the other found it running.
  // Equal values would mean two launches or none.
  EXPECT_NE(a.contains("already"), b.contains("already"));
  ASSERT_TRUE(waitUntil([&] { return stateIs("idle"); }));
  EXPECT_EQ(fake.runs().size(), 1u);
}

TEST_F(AgentStartTest, AReplacedSupervisorThatEndsLateLeavesTheNewOneIntact) {
  fake.script({R"({"ignore_term":true})", R"({"init":true})", R"({"hold":true})"});
  json first = start({"-args", R"(["--a"])"});
  ASSERT_TRUE(first["ok"].get<bool>()) << first;
  // The idle state comes from the init line, which the script puts after ignore_term, so from here
  // on the agent is sure to ignore SIGTERM and the replacement takes the slow way.
  ASSERT_TRUE(waitUntil([&] { return stateIs("idle"); }));
  fake.script({R"({"init":true})", R"({"hold":true})"});
  json second = start({"-args", R"(["--b"])"});
  ASSERT_TRUE(second["ok"].get<bool>()) << second;
  int64_t pid2 = second["state"]["pid"];
  ASSERT_TRUE(waitUntil([&] { return stateIs("idle"); }));
  EXPECT_FALSE(isSupervisorPid(first["state"]["pid"]));
  // A late final save by the old supervisor would put its own pid and "exited" here.
  EXPECT_EQ(state().pid, pid2);
  // An empty result means the line was delivered. This fails if the old supervisor removed in.sock
  // after the new one had created it.
  EXPECT_FALSE(sendLine(folder(), R"({"type":"control_request","request_id":"z","request":{"subtype":"interrupt"}})"));
  ASSERT_TRUE(waitUntil([&] { return !fake.stdinLines().empty(); }));
  // the old agent died of the kill; its end came before the new start
  auto ex = records("exited");
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0]["code"], -1);
}

TEST_F(AgentStartTest, AsRootBypassIsRefusedWithAReason) {
  if (geteuid() != 0) GTEST_SKIP() << "only root is refused bypass mode";
  // json sorts its keys when dumped, so this text can be compared directly with each refusal.
  const std::string refused = json({{"code", "usage"}, {"error", "bypass mode is not available when signed in as root"},
                                    {"ok", false}}).dump();
  int status = 0;
  EXPECT_EQ(start({"-mode", "bypassPermissions"}).dump(), refused);
  EXPECT_FALSE(fs::exists(folder()));

  // a restart that would keep the bypass mode the agent had switched to
  fs::create_directories(folder());
  // Here the agent's own mode differs from the wanted one. The start below names no mode, which
  // keeps the stored bypass mode, so the refusal has to look at the resulting mode and not only at
  // the request.
  vltest::writeFile(folder() + "/state.json",
                    R"({"id":"a1","mode":"bypassPermissions","wanted":"manual","status":"exited","sessionId":"sess-0001-abcd"})");
  EXPECT_EQ(vlhost({"agent", "start", "-id", "a1", "-dir", proj, "-resume", "sess-0001-abcd"}, &status).dump(), refused);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(fake.runs().empty());
  // The log is missing because the refusal comes before a supervisor is launched.
  EXPECT_FALSE(fs::exists(folder() + "/supervisor.log"));

  // asking for another mode than the stored one starts it in that mode
  json r = start({"-mode", "plan"});
  ASSERT_TRUE(r["ok"].get<bool>()) << r;
  EXPECT_EQ(r["state"]["mode"], "plan");
  ASSERT_TRUE(waitUntil([&] { return stateIs("idle"); }));
  // and a switch the agent refuses leaves the mode alone
  json refusedSwitch = vlhost({"agent", "apply", "-id", "a1", "-mode", "bypassPermissions"});
  EXPECT_TRUE(refusedSwitch["running"].get<bool>()) << refusedSwitch;
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& l : vltest::fileLines(folder() + "/events.jsonl"))
      if (l.find(R"("error_code":"bypass_not_launched")") != std::string::npos) return true;
    return false;
  }));
  // Read only after the refusal has shown up in the events; earlier, an unchanged mode would prove
  // nothing.
  EXPECT_EQ(state().mode, "plan");
  EXPECT_EQ(fake.runs().size(), 1u);
}

TEST_F(AgentStartTest, AnAgentThatFailsAtOnceLeavesItsReasonInTheExitedRecord) {
  fake.script({R"({"err":"loading settings\nInvalid API key \u00b7 please run /login\n"})", R"({"exit":2})"});
  json r = start();
  // Start succeeds once the supervisor listens, so an agent that fails at once shows only in the
  // exited record.
  ASSERT_TRUE(r["ok"].get<bool>()) << r;
  ASSERT_TRUE(waitUntil([&] { return stateIs("exited"); }));
  auto ex = records("exited");
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0]["code"], 2);
  // Only the last non-empty line is kept: "loading settings" is dropped and the final newline
  // trimmed.
  EXPECT_EQ(ex[0].value("error", ""), "Invalid API key \u00b7 please run /login");
}

// The same cases under a user who is not root: the agent CLI's rules differ.
TEST(AgentStartAsTestUser, TheStartTestsPass) {
  if (auto why = vltest::asUserSkipReason("vltest1")) GTEST_SKIP() << *why;
  // The filter doesn't match this test's own suite name, AgentStartAsTestUser, so the second run
  // cannot start a third.
  auto r = vltest::rerunAsUser("vltest1", "AgentStartTest.*");
  EXPECT_EQ(r.status, 0) << r.output;
  // Exit status 0 alone is not enough; the summary line shows that the test program really ran to
  // its end.
  EXPECT_NE(r.output.find("[  PASSED  ]"), std::string::npos) << r.output;
}

TEST(AgentStartDeepHome, SocketPathOverTheLimitIsAnIoError) {
  vltest::TempDir base("vl-deep");
  // A Linux socket path holds 108 bytes with its NUL. The 100 letters with their slash make 101
  // and "/.vlhost/agents/a1/in.sock" adds 26, so 127 is already too long before the base folder is
  // counted.
  std::string home = base.path() + "/" + std::string(100, 'h');
  fs::create_directories(home + "/proj");
  auto r = vltest::run({VLHOST_BIN, "agent", "start", "-id", "a1", "-dir", home + "/proj"}, "", {"HOME=" + home});
  EXPECT_EQ(r.status, 1);
  auto j = json::parse(r.out);
  EXPECT_EQ(j["code"], "io");
  EXPECT_NE(j["error"].get<std::string>().find("too long"), std::string::npos) << r.out;
}

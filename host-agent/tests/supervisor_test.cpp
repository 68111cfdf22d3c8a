// The supervisor in this process, with the fake coding agent and a clock the
// test drives: events file rules, the status machine, the socket's filters,
// bypass answers, the idle stop and the usage cache.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "as_user.h"
#include "fake_claude.h"
#include "json.h"
#include "process.h"
#include "supervisor.h"
#include "text.h"
#include "vlhost_fixture.h"

using namespace vlhost;
using vltest::waitUntil;
namespace fs = std::filesystem;

namespace {

// Time stands still until a test calls advance(), so timed behaviour runs without real waiting.
// One mutex guards the time, the count of sleeps and the wake flag, and one condition variable
// serves both sides: the sleeper waiting for time and the test waiting for the sleeper.
class FakeClock : public Clock {
 public:
  int64_t now() override {
    std::lock_guard<std::mutex> l(mu_);
    return t_;
  }
  // Returns true when the time was reached and false when woken; a wake wins if both hold.
  bool sleepUntil(int64_t until) override {
    std::unique_lock<std::mutex> l(mu_);
    // Counted under the lock that the wait below gives up. Once waitSleeps() has seen the count,
    // the sleeper is therefore already waiting, and an advance() made after that cannot be missed.
    ++sleeps_;
    cv_.notify_all();
    cv_.wait(l, [&] { return woken_ || t_ >= until; });
    return !woken_;
  }
  // The flag is never cleared, so later sleeps also return at once. A wake sent before the sleeper
  // gets there is not lost.
  void wake() override {
    std::lock_guard<std::mutex> l(mu_);
    woken_ = true;
    cv_.notify_all();
  }
  void advance(int64_t d) {
    std::lock_guard<std::mutex> l(mu_);
    t_ += d;
    cv_.notify_all();
  }
  // Waits until the sleeper has gone to sleep `n` times in all.
  bool waitSleeps(int n) {
    std::unique_lock<std::mutex> l(mu_);
    // A wake ends the wait early, because no further sleep may come, but the answer is still true
    // only if the count was reached. The 20 seconds are real time.
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return sleeps_ >= n || woken_; }) && sleeps_ >= n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // This start value is what the expected records spell out as "at":1800000000.
  int64_t t_ = 1800000000;
  int sleeps_ = 0;
  bool woken_ = false;
};

// 40 hex digits, the length of a SHA-1 commit id. The supervisor gets it from the function passed
// in start(), so the tests need no git project.
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

// Runs one Supervisor on its own thread against the fake agent. Tests act on it through the socket
// and the clock, and observe it through sup->state(), events.jsonl, the state file and the lines
// the fake received. Those are filled from different threads, so a test waits for a sign of
// progress before it compares.
class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state folder and the usage cache are looked for under HOME, so this keeps the tests out
    // of the real one.
    setenv("HOME", home.path().c_str(), 1);
    // The agent is started through this shell. One test sets a path that does not exist, and this
    // line puts it back for the next test.
    setenv("SHELL", "/bin/sh", 1);
    fs::create_directories(home.path() + "/proj");
    fs::create_directories(folder());
  }
  // Some tests also call this between rounds, so it copes with a missing supervisor and with a
  // thread already joined. The join comes before the kills so that the supervisor can finish its
  // own ending first.
  void TearDown() override {
    if (sup) sup->terminate();
    if (runner.joinable()) runner.join();
    // the fake may have been told to ignore SIGTERM: end every agent it recorded
    for (const auto& r : fake.runs()) {
      auto j = nlohmann::json::parse(r);
      // A negative pid signals the whole process group, so children of the fake end too. A group
      // that is already gone makes kill fail, which does not matter here.
      kill(-j["pgid"].get<int>(), SIGKILL);
    }
  }
  std::string folder() { return home.path() + "/.vlhost/agents/a1"; }

  // Can be called again in one test, but only after finish() or TearDown(): assigning to a thread
  // that is still joinable would end the process.
  void start(SupervisorOptions o = {}) {
    o.id = "a1";
    o.dir = home.path() + "/proj";
    sup = std::make_unique<Supervisor>(o, clock, [](const std::string&, const std::string&) { return kCommit; });
    // rc is written on the runner thread and read after the join in finish(), so it needs no lock.
    runner = std::thread([this] { rc = sup->run(); });
  }
  // Waits for the supervisor to end; its exit status.
  int finish() {
    // Good for one call per start(), since a thread can be joined once. It blocks until run()
    // returns, so the agent must be about to end or terminate() must have been called.
    runner.join();
    return rc;
  }
  std::vector<std::string> events() { return vltest::fileLines(folder() + "/events.jsonl"); }
  std::vector<nlohmann::json> records(const std::string& subtype) {
    std::vector<nlohmann::json> out;
    for (const auto& l : events()) {
      // With false as third argument a broken line gives a discarded value instead of an
      // exception. The agent may print lines that are not JSON, and those are passed over here.
      auto j = nlohmann::json::parse(l, nullptr, false);
      if (j.is_object() && j.value("type", "") == "vlhost" && j.value("subtype", "") == subtype) out.push_back(j);
    }
    return out;
  }
  // Reads the file afresh at each call, which is what lets waitUntil() poll it. The search is
  // plain text, so the needle must match the order of members and the spacing of the line as
  // written.
  bool hasEvent(const std::string& needle) {
    for (const auto& l : events())
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  bool listening() { return access((folder() + "/in.sock").c_str(), F_OK) == 0; }
  // sendLine() gives back something true on failure. ASSERT leaves just this helper, so the test
  // itself goes on after a failed send.
  void send(const std::string& lines) { ASSERT_FALSE(sendLine(folder(), lines)); }

  // The order of these members matters: fake is built from home's path, and sup is destroyed
  // before the clock it refers to.
  vltest::TempDir home{"vl-sup"};
  vltest::FakeClaude fake{home.path()};
  FakeClock clock;
  std::unique_ptr<Supervisor> sup;
  std::thread runner;
  // A value none of the tests expect, so a run() that never returned a status stands out.
  int rc = -99;
};

// Builds a script step that makes the fake print a permission request. The input is pasted in as
// it is, so it must be valid JSON text.
std::string canUse(const std::string& id, const std::string& tool, const std::string& input) {
  return R"({"out":{"type":"control_request","request_id":")" + id +
         R"(","request":{"subtype":"can_use_tool","tool_name":")" + tool + R"(","input":)" + input + "}}}";
}

// A permission request whose line nests `levels` deep: the line, its "request", then arrays.
std::string nestedRequest(size_t levels) {
  // The line and its "request" are two levels, so 10 levels need 8 arrays. levels is unsigned and
  // must be at least 2.
  std::string input = std::string(levels - 2, '[') + std::string(levels - 2, ']');
  return R"({"type":"control_request","request_id":"d)" + std::to_string(levels) +
         R"(","request":{"subtype":"can_use_tool","tool_name":"Read","input":)" + input + "}}";
}

}  // namespace

TEST_F(SupervisorTest, DeeplyNestedLinesAreKeptButNeverTakenAsRequests) {
  struct Case {
    size_t levels;
    bool request;  // taken as the pending permission request
  };
  // The limit lies between 64 and 65. The largest case is also past the line cap, with almost
  // 400,000 brackets against 262,144 bytes, while 20000 levels stay under it and are kept whole.
  const Case cases[] = {{10, true}, {64, true}, {65, false}, {20000, false}, {200000, false}};
  std::vector<std::string> script = {R"({"init":true})"};
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    lines.push_back(nestedRequest(c.levels));
    // "raw" makes the fake print the text as it is. Building the step with dump() escapes the
    // quotes within the line.
    script.push_back(nlohmann::json({{"raw", lines.back()}}).dump());
  }
  // The agent's lines are handled in order, so once this one is in the file the deep ones before
  // it have been dealt with. The "hold" step then keeps the agent running.
  script.push_back(R"({"out":{"type":"assistant","mark":"after-deep"}})");
  script.push_back(R"({"hold":true})");
  fake.script(script);
  start();
  ASSERT_TRUE(waitUntil([&] { return hasEvent("after-deep"); }));

  // every line in the file as printed (the one past the line cap as its trimmed record)
  auto ev = events();
  // The three others are the started record, the init line and the marker, which makes 8 in all
  // and puts the first case at index 2.
  ASSERT_EQ(ev.size(), 3 + lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() <= kMaxEventLine) {
      EXPECT_EQ(ev[2 + i], lines[i]) << cases[i].levels;
    } else {
      // "original" is empty because the type is not taken from a line nested this deep; a long but
      // flat line keeps its type there.
      EXPECT_EQ(ev[2 + i], R"({"bytes":)" + std::to_string(lines[i].size()) +
                               R"(,"original":"","subtype":"trimmed","type":"vlhost"})");
    }
  }
  // the last request within the limit is the pending one, in memory and on disk
  std::string last;
  // Ends as "d64": the second request replaced "d10", and the deeper ones after it must not
  // replace it again.
  for (const auto& c : cases)
    if (c.request) last = "d" + std::to_string(c.levels);
  auto st = sup->state();
  EXPECT_EQ(st.status, "waiting");
  EXPECT_EQ(st.pending["request_id"], last);
  // The state file is written by another thread and may lag behind the state in memory.
  ASSERT_TRUE(waitUntil([&] {
    auto onDisk = readState(folder());
    return onDisk && onDisk->pending.is_object() && onDisk->pending["request_id"] == last;
  }));

  // a deep line from a client is not taken either, and the supervisor goes on
  send(R"({"type":"user","message":)" + std::string(20000, '[') + std::string(20000, ']') + "}");
  // Sent after the deep line, so its arrival shows that the deep one has been decided. Finding one
  // stdin line then proves that the first was dropped.
  send(R"({"type":"user","message":{"content":"still here"}})");
  ASSERT_TRUE(waitUntil([&] { return !fake.stdinLines().empty(); }));
  auto in = fake.stdinLines();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_NE(in[0].find("still here"), std::string::npos);
  // the record follows the write to the agent, so it may land a moment later
  EXPECT_TRUE(waitUntil([&] { return records("input").size() == 1u; }));
  EXPECT_EQ(records("input").size(), 1u);
}

TEST_F(SupervisorTest, LineCapAtItsBoundaryAndOddLines) {
  // "big" prints a line of exactly that many bytes. 262,144 is kept and one byte more is trimmed,
  // while the far longer line shows that its size is still counted in full. "nl":false leaves out
  // the final newline.
  fake.script({R"({"big":262144,"type":"assistant"})", R"({"big":262145,"type":"assistant"})",
               R"({"big":10485760,"type":"stream_event"})", R"({"raw":"not json at all"})", R"({"raw":""})",
               R"({"raw":"x"})", R"({"raw":"tail without newline","nl":false})"});
  start();
  // The script has no "hold", so the fake ends by itself and the supervisor follows.
  EXPECT_EQ(finish(), 0);
  auto ev = events();
  // Seven steps, less the empty line, which leaves no event, plus the started and exited records:
  // 7 - 1 + 2 = 8.
  ASSERT_EQ(ev.size(), 8u);
  EXPECT_NE(ev[0].find(R"("subtype":"started")"), std::string::npos);
  EXPECT_EQ(ev[1].size(), 262144u);
  EXPECT_EQ(ev[2], R"({"bytes":262145,"original":"assistant","subtype":"trimmed","type":"vlhost"})");
  EXPECT_EQ(ev[3], R"({"bytes":10485760,"original":"stream_event","subtype":"trimmed","type":"vlhost"})");
  EXPECT_EQ(ev[4], "not json at all");
  EXPECT_EQ(ev[5], "x");
  EXPECT_EQ(ev[6], "tail without newline");
  EXPECT_EQ(ev[7].rfind(R"({"at":)", 0), 0u);
  EXPECT_NE(ev[7].find(R"(,"code":0,"subtype":"exited","type":"vlhost"})"), std::string::npos);
  auto st = readState(folder());
  EXPECT_EQ(st->status, "exited");
  // The state's count covers the supervisor's own records too, so it equals the lines in the file.
  EXPECT_EQ(st->events, 8);
}

TEST_F(SupervisorTest, FileCapEmptiesTheFileAndRaisesTheGeneration) {
  // 200 lines of 256 KiB: about 50 MB, past the cap once
  fake.script({R"({"bulk":200,"size":262144})", R"({"out":{"type":"assistant","mark":"new-file"}})",
               R"({"hold":true})"});
  // An earlier run left generation 4. The new supervisor carries on from it, so the one cut in
  // this test must give 5.
  AgentState prev;
  prev.id = "a1";
  prev.status = "exited";
  prev.generation = 4;
  prev.events = 0;
  writeState(folder(), prev);
  start();
  ASSERT_TRUE(waitUntil([&] { return sup->state().generation == 5 && hasEvent("new-file"); },
                        std::chrono::seconds(60)));
  // Fewer than 20 lines and no status change since the cut, yet the state on
  // disk already names the new generation, so an attach in the old one made
  // now gets the reset and the new file from its first line.
  EXPECT_EQ(readState(folder())->generation, 5);
  auto attach = vlhost_test::runVlhost({"agent", "attach", "-id", "a1", "-from", "150", "-gen", "4"});
  std::vector<std::string> shown;
  std::istringstream printed(attach.out);
  for (std::string l; std::getline(printed, l);) shown.push_back(l);
  auto fileNow = events();
  // The attach prints one reset line, then the whole file. Position 150 belonged to the old
  // generation and is not applied to the new file.
  ASSERT_EQ(shown.size(), fileNow.size() + 1);
  EXPECT_EQ(shown[0], R"({"generation":5,"subtype":"reset","type":"vlhost"})");
  EXPECT_TRUE(std::equal(fileNow.begin(), fileNow.end(), shown.begin() + 1));
  // Ending the supervisor adds the exited record, after which the file no longer changes and can
  // be counted.
  sup->terminate();
  EXPECT_EQ(finish(), 0);
  int64_t startedLen = 0;
  {
    // the started record's length decides where the cap falls
    Map rec{{"at", clock.now()}, {"resumed", false}, {"subtype", "started"}, {"type", "vlhost"}};
    // The record is encoded the way the supervisor writes it, plus one byte for the newline.
    startedLen = static_cast<int64_t>(encode(Json(rec), true).size()) + 1;
  }
  // Earlier lines count with their newline, 262,145 bytes, and the last one without. With 600,000
  // bytes left after the started record this would give 337,856 / 262,145 + 1 = 2: two lines fit
  // and a third does not.
  int64_t kept = (kMaxEventsFile - startedLen - 262144) / 262145 + 1;  // lines that fit before the cut
  int64_t after = 200 - kept + 1;  // and the marked line
  auto ev = events();
  ASSERT_EQ(static_cast<int64_t>(ev.size()), after + 1);  // plus the exited record
  // The line that did not fit opens the new file whole, and the started record went with the old
  // one.
  EXPECT_EQ(ev[0].size(), 262144u);
  EXPECT_EQ(ev[0].rfind(R"({"type":"assistant")", 0), 0u);
  EXPECT_LE(fs::file_size(folder() + "/events.jsonl"), static_cast<uintmax_t>(kMaxEventsFile));
  auto st = readState(folder());
  EXPECT_EQ(st->generation, 5);
  // The count restarts with the file, so it covers the new generation alone.
  EXPECT_EQ(st->events, after + 1);
}

TEST_F(SupervisorTest, StatusMachineWithInitUserPermissionAndResult) {
  // Each "until" holds the fake back until the client has sent that type of line, so the states
  // follow one another in a fixed order: idle, working, waiting for q1, and idle again after the
  // result.
  fake.script({R"({"init":true})", R"({"until":"user"})",
               canUse("q1", "Read", R"({"file_path":"/etc/hosts"})"), R"({"until":"control_response"})",
               R"({"out":{"type":"result","subtype":"success"}})", R"({"until":"control_request"})",
               R"({"hold":true})"});
  SupervisorOptions o;
  o.resume = "resume-id-1234";  // first start: taken as the session id
  start(o);
  ASSERT_TRUE(waitUntil([&] { return sup->state().status == "idle"; }));
  EXPECT_EQ(sup->state().sessionId, "resume-id-1234");
  auto started = records("started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(started[0]["resumed"].get<bool>());

  // The angle brackets are there for the escaping expected in the input record below.
  send(R"({"type":"user","message":{"role":"user","content":"hi <b>"}})");
  ASSERT_TRUE(waitUntil([&] { return sup->state().status == "waiting"; }));
  auto st = sup->state();
  EXPECT_EQ(st.pending["request_id"], "q1");
  // checkpoint, then the input record, HTML escaped, keys as sent
  std::vector<std::string> own;
  for (const auto& l : events())
    if (l.find(R"("type":"vlhost")") != std::string::npos) own.push_back(l);
  // own[0] is the started record. The checkpoint stands before the input it belongs to, so the
  // commit named is the one from before the agent acts on the message.
  ASSERT_GE(own.size(), 3u);
  EXPECT_EQ(own[1], R"({"at":1800000000,"commit":")" + kCommit + R"(","subtype":"checkpoint","type":"vlhost"})");
  EXPECT_EQ(own[2],
            R"({"at":1800000000,"line":{"type":"user","message":{"role":"user","content":"hi \u003cb\u003e"}},"subtype":"input","type":"vlhost"})");
  // the file follows from the writer thread
  ASSERT_TRUE(waitUntil([&] { return readState(folder())->status == "waiting"; }));
  auto onDisk = readState(folder());
  EXPECT_EQ(onDisk->pending["request_id"], "q1");

  send(R"({"type":"control_response","response":{"request_id":"q1","subtype":"success"}})");
  ASSERT_TRUE(waitUntil([&] { return sup->state().status == "idle"; }));
  // The client's answer settles the request, so nothing may stay pending once the turn is over.
  EXPECT_TRUE(sup->state().pending.is_null());

  // an interrupt is forwarded and recorded, and changes no status
  send(R"({"type":"control_request","request_id":"i1","request":{"subtype":"interrupt"}})");
  ASSERT_TRUE(waitUntil([&] { return hasEvent(R"("subtype":"interrupt")"); }));
  EXPECT_EQ(sup->state().status, "idle");
  // One user message made one checkpoint; the permission answer and the interrupt made none.
  EXPECT_EQ(records("checkpoint").size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return fake.stdinLines().size() == 3; }));
  // After the user message and the permission answer this is the third line, passed on byte for
  // byte.
  EXPECT_EQ(fake.stdinLines()[2], R"({"type":"control_request","request_id":"i1","request":{"subtype":"interrupt"}})");
}

TEST_F(SupervisorTest, SocketFiltersForModelEffortAndMode) {
  fake.script({R"({"init":true})", R"({"hold":true})"});
  start();
  ASSERT_TRUE(waitUntil([&] { return sup->state().status == "idle"; }));
  struct Case {
    std::string request;  // the "request" object
    std::string requestId;
    bool forwarded;
    // The cases share one supervisor, so these columns build up: "xhigh" set by e1 stays through
    // the refused e2 to e4 and all the mode cases.
    std::string model, effort, mode, wanted;  // state after it
  };
  // A model named "default" and a missing model both clear the setting. Names of 64 characters
  // pass and 65 do not, nor does a space or a leading dash. Effort settings pass alone and with a
  // known level. Of the mode requests, the accepted one whose id starts with "vlhost-wanted-"
  // changes the wanted mode; p1 and p3 are forwarded but leave it alone.
  const Case cases[] = {
      {R"({"subtype":"set_model","model":"claude-opus-4[1m]"})", "m1", true, "claude-opus-4[1m]", "", "manual", "manual"},
      {R"({"subtype":"set_model","model":"default"})", "m2", true, "", "", "manual", "manual"},
      {R"({"subtype":"set_model","model":"son net"})", "m3", false, "", "", "manual", "manual"},
      {R"({"subtype":"set_model","model":"-x"})", "m4", false, "", "", "manual", "manual"},
      {R"({"subtype":"set_model","model":")" + std::string(65, 'a') + R"("})", "m5", false, "", "", "manual", "manual"},
      {R"({"subtype":"set_model","model":")" + std::string(64, 'a') + R"("})", "m6", true, std::string(64, 'a'), "", "manual", "manual"},
      {R"({"subtype":"set_model"})", "m7", true, "", "", "manual", "manual"},
      {R"({"subtype":"apply_flag_settings","settings":{"effortLevel":"xhigh"}})", "e1", true, "", "xhigh", "manual", "manual"},
      {R"({"subtype":"apply_flag_settings","settings":{"effortLevel":"low","x":1}})", "e2", false, "", "xhigh", "manual", "manual"},
      {R"({"subtype":"apply_flag_settings","settings":{"effortLevel":"huge"}})", "e3", false, "", "xhigh", "manual", "manual"},
      {R"({"subtype":"apply_flag_settings"})", "e4", false, "", "xhigh", "manual", "manual"},
      // this agent answers nothing: the mode waits for its confirmation, the wanted one does not
      {R"({"subtype":"set_permission_mode","mode":"plan"})", "p1", true, "", "xhigh", "manual", "manual"},
      {R"({"subtype":"set_permission_mode","mode":"acceptEdits"})", "vlhost-wanted-77", true, "", "xhigh", "manual", "acceptEdits"},
      {R"({"subtype":"set_permission_mode","mode":"default"})", "p3", true, "", "xhigh", "manual", "acceptEdits"},
      {R"({"subtype":"set_permission_mode","mode":"auto"})", "vlhost-wanted-78", false, "", "xhigh", "manual", "acceptEdits"},
  };
  int marker = 0;
  size_t forwarded = 0;
  for (const auto& c : cases) {
    // The bool adds 0 or 1, which gives the number of cases that must have left an input record.
    forwarded += c.forwarded;
    std::string line = R"({"type":"control_request","request_id":")" + c.requestId + R"(","request":)" + c.request + "}";
    // An interrupt is forwarded, so its record shows that the line sent just before it has been
    // decided, even when that line was dropped and left no trace. This avoids waiting a fixed time
    // for something not to happen.
    std::string mark = R"({"type":"control_request","request_id":"mark)" + std::to_string(++marker) +
                       R"(","request":{"subtype":"interrupt"}})";
    // Both go in one send, because their order is what the marker relies on.
    send(line + "\n" + mark);
    ASSERT_TRUE(waitUntil([&] { return hasEvent(R"("request_id":"mark)" + std::to_string(marker) + "\""); }));
    EXPECT_EQ(hasEvent(R"("request_id":")" + c.requestId + "\""), c.forwarded) << line;
    auto st = sup->state();
    EXPECT_EQ(st.model, c.model) << line;
    EXPECT_EQ(st.effort, c.effort) << line;
    EXPECT_EQ(st.mode, c.mode) << line;
    EXPECT_EQ(st.wanted, c.wanted) << line;
  }
  // other types and broken lines never reach the agent
  send("{\"type\":\"keep_alive\"}\nnot json\n\n{\"type\":\"user\",\"message\":{}}");
  // 8 forwarded cases, 15 markers and the user message at the end make 24 records. That message
  // comes last, so when it is counted the refused lines before it have been decided.
  ASSERT_TRUE(waitUntil([&] { return records("input").size() == forwarded + marker + 1; }));
  EXPECT_FALSE(hasEvent("keep_alive"));
}

TEST_F(SupervisorTest, BypassAnswersPlainRequestsAndAsksForRiskyOnes) {
  if (geteuid() == 0) GTEST_SKIP() << "the agent CLI refuses bypass mode to root";
  // "read" makes the fake wait for one line, here the automatic answer to r1, before it asks r2.
  // The second command hides sudo behind a harmless first part, so looking at how the command
  // begins would not be enough.
  fake.script({R"({"init":true})", canUse("r1", "Bash", R"({"command":"ls -la"})"), R"({"read":1})",
               canUse("r2", "Bash", R"({"command":"ls && sudo rm -rf /"})"), R"({"hold":true})"});
  SupervisorOptions o;
  o.mode = "bypassPermissions";
  start(o);
  ASSERT_TRUE(waitUntil([&] { return sup->state().status == "waiting"; }));
  auto st = sup->state();
  EXPECT_EQ(st.pending["request_id"], "r2");
  auto in = fake.stdinLines();
  // One line means that r1 was answered and r2 was left for the user.
  ASSERT_EQ(in.size(), 1u);
  // The answer hands the tool's input back unchanged as "updatedInput".
  EXPECT_EQ(in[0],
            R"({"response":{"request_id":"r1","response":{"behavior":"allow","updatedInput":{"command":"ls -la"}},"subtype":"success"},"type":"control_response"})");
  auto inputs = records("input");
  ASSERT_EQ(inputs.size(), 1u);
  // "auto" marks an answer the supervisor gave by itself; records of lines from a client do not
  // have it.
  EXPECT_TRUE(inputs[0]["auto"].get<bool>());
  EXPECT_EQ(inputs[0]["line"]["response"]["request_id"], "r1");
}

TEST_F(SupervisorTest, QuestionsAndPlanEndsWaitEvenInBypass) {
  if (geteuid() == 0) GTEST_SKIP() << "the agent CLI refuses bypass mode to root";
  for (const char* tool : {"AskUserQuestion", "ExitPlanMode"}) {
    SCOPED_TRACE(tool);
    // Each round needs a supervisor of its own, so the last one is ended and joined before it is
    // dropped. In the first round there is none, which TearDown() allows.
    TearDown();
    sup.reset();
    // Events from the first tool would otherwise still be in the file when the second is checked.
    fs::remove_all(folder());
    fs::create_directories(folder());
    fake.script({R"({"init":true})", canUse("x", tool, "{}"), R"({"hold":true})"});
    SupervisorOptions o;
    o.mode = "bypassPermissions";
    // Even with the guard off, these two tools wait: they ask the user for something, so an
    // automatic yes would answer in the user's place.
    o.guard = "off";
    start(o);
    ASSERT_TRUE(waitUntil([&] { return sup->state().status == "waiting"; }));
    EXPECT_TRUE(records("input").empty());
  }
}

TEST_F(SupervisorTest, SwitchToBypassAllowsThePendingRequestFirstUnlessRoot) {
  // the answer the real CLI gives: it was started able to bypass only when not root
  bool root = geteuid() == 0;
  std::string answer = root ? R"({"out":{"type":"control_response","response":{"subtype":"error","request_id":"vlhost-wanted-1","error":"not launched","error_code":"bypass_not_launched"}}})"
                            : R"({"out":{"type":"control_response","response":{"subtype":"success","request_id":"vlhost-wanted-1"}}})";
  // The fake asks for w1 first and answers the mode switch when a control request reaches it, so
  // the switch is made while w1 is pending.
  fake.script({R"({"init":true})", canUse("w1", "Edit", R"({"file_path":"a.txt"})"), R"({"until":"control_request"})",
               answer, R"({"hold":true})"});
  start();
  ASSERT_TRUE(waitUntil([&] { return sup->state().status == "waiting"; }));
  send(R"({"type":"control_request","request_id":"vlhost-wanted-1","request":{"subtype":"set_permission_mode","mode":"bypassPermissions"}})");
  // This text matches the agent's answer alone. The supervisor's own answer to w1 has its members
  // in another order, with "type" at the end.
  ASSERT_TRUE(waitUntil([&] { return hasEvent(R"("type":"control_response","response":{"subtype")"); }));
  auto in = fake.stdinLines();
  auto st = sup->state();
  auto inputs = records("input");
  EXPECT_EQ(st.wanted, "bypassPermissions");
  if (root) {
    // refused: nothing was allowed for the pending request, and the mode stays
    ASSERT_EQ(in.size(), 1u);
    EXPECT_NE(in[0].find("set_permission_mode"), std::string::npos);
    EXPECT_EQ(st.status, "waiting");
    EXPECT_EQ(st.pending["request_id"], "w1");
    EXPECT_EQ(st.mode, "manual");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_FALSE(inputs[0].contains("auto"));
    return;
  }
  // The order is the point: the pending request is allowed first, then the switch is passed on.
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].rfind(R"({"response":{"request_id":"w1","response":{"behavior":"allow")", 0), 0u) << in[0];
  EXPECT_NE(in[1].find("set_permission_mode"), std::string::npos);
  // With its request answered the agent is busy again, and as it prints no result the status stays
  // here.
  EXPECT_EQ(st.status, "working");
  EXPECT_TRUE(st.pending.is_null());
  EXPECT_EQ(st.mode, "bypassPermissions");
  ASSERT_EQ(inputs.size(), 2u);
  // The supervisor's answer to w1 is marked as automatic and the client's switch is not.
  EXPECT_TRUE(inputs[0].contains("auto"));
  EXPECT_FALSE(inputs[1].contains("auto"));
}

TEST_F(SupervisorTest, ModeChangesOnlyWhenTheAgentConfirmsTheSwitch) {
  struct Case {
    std::string mode, requestId;
    std::string response;  // the agent's control_response, or empty for none
    std::string wantMode;
  };
  // "more" is pasted in after the request id, so it must start with a comma and hold valid JSON
  // members.
  auto resp = [](const std::string& subtype, const std::string& id, const std::string& more = "") {
    return R"({"type":"control_response","response":{"subtype":")" + subtype + R"(","request_id":")" + id + "\"" +
           more + "}}";
  };
  // The cases run in this order on one supervisor, and wantMode is the mode after each. A refusal,
  // an answer with another id, or a line of another type leaves the last confirmed mode; "default"
  // is shown as "manual".
  const Case cases[] = {
      {"plan", "p1", resp("success", "p1"), "plan"},
      {"acceptEdits", "p2", resp("error", "p2", R"(,"error":"no")"), "plan"},
      {"acceptEdits", "p3", resp("success", "someone-else"), "plan"},
      {"bypassPermissions", "vlhost-wanted-9", resp("error", "vlhost-wanted-9", R"(,"error_code":"bypass_not_launched")"), "plan"},
      {"default", "p5", resp("success", "p5"), "manual"},
      {"acceptEdits", "p6", resp("success", "p5"), "manual"},  // an answer that came before is not one for this
      {"acceptEdits", "p7", R"({"type":"assistant","message":{}})", "manual"},
  };
  std::vector<std::string> script = {R"({"init":true})"};
  for (const auto& c : cases) {
    // One line is read and one printed per case, which keeps the fake in step with the loop below.
    script.push_back(R"({"read":1})");
    script.push_back(R"({"out":)" + c.response + "}");
  }
  script.push_back(R"({"hold":true})");
  fake.script(script);
  start();
  ASSERT_TRUE(waitUntil([&] { return sup->state().status == "idle"; }));
  // The started record and the init line are already there, so the loop counts from here.
  size_t seen = events().size();
  for (const auto& c : cases) {
    send(R"({"type":"control_request","request_id":")" + c.requestId +
         R"(","request":{"subtype":"set_permission_mode","mode":")" + c.mode + R"("}})");
    // the input record and the agent's answer
    ASSERT_TRUE(waitUntil([&] { return events().size() >= seen + 2; })) << c.requestId;
    seen += 2;
    EXPECT_EQ(events().back(), c.response) << c.requestId;  // passed on like any other line
    EXPECT_EQ(sup->state().mode, c.wantMode) << c.requestId;
  }
  // the state file agrees
  ASSERT_TRUE(waitUntil([&] { return readState(folder())->mode == "manual"; }));
  // Left by the one request with a "vlhost-wanted-" id. The agent refused that switch, and the
  // later requests have ordinary ids, so neither changed the wish.
  EXPECT_EQ(readState(folder())->wanted, "bypassPermissions");
}

TEST_F(SupervisorTest, CommandLineAndSwitchToBypassForThisUser) {
  // the fake answers like the real CLI: it refuses the allow flag to root and
  // then a switch to bypass; it confirms the switch for other users
  bool root = geteuid() == 0;
  start();
  ASSERT_TRUE(waitUntil([&] { return sup->state().status == "idle"; }));
  ASSERT_EQ(fake.runs().size(), 1u);
  std::vector<std::string> argv = nlohmann::json::parse(fake.runs()[0])["argv"];
  // Takes the 11 arguments after the program name. min keeps the end within a shorter argv, so a
  // missing argument fails the comparison instead of reading past the end.
  std::vector<std::string> head(argv.begin() + 1, argv.begin() + std::min<long>(static_cast<long>(argv.size()), 12));
  std::vector<std::string> want = {"-p", "--output-format", "stream-json", "--input-format", "stream-json",
                                   "--verbose", "--permission-prompt-tool", "stdio", "--permission-mode", "manual"};
  // Right after the mode comes the flag that makes a later bypass possible. For root it is left
  // out, so the next argument moves up.
  want.push_back(root ? "--settings" : "--allow-dangerously-skip-permissions");
  EXPECT_EQ(head, want);
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "--allow-dangerously-skip-permissions"), root ? 0 : 1);

  send(R"({"type":"control_request","request_id":"vlhost-wanted-5","request":{"subtype":"set_permission_mode","mode":"bypassPermissions"}})");
  ASSERT_TRUE(waitUntil([&] { return hasEvent(R"("type":"control_response")"); }));
  EXPECT_EQ(hasEvent(R"("error_code":"bypass_not_launched")"), root);
  EXPECT_EQ(sup->state().mode, root ? "manual" : "bypassPermissions");
  // An ordinary switch must still work after the bypass request, whether that was confirmed or
  // refused.
  send(R"({"type":"control_request","request_id":"p6","request":{"subtype":"set_permission_mode","mode":"plan"}})");
  EXPECT_TRUE(waitUntil([&] { return sup->state().mode == "plan"; }));
}

TEST_F(SupervisorTest, AgentModeStatusAndUsageCache) {
  // Makes the second rate limit event over 9,000 bytes long. The cache must still hold the first
  // one, so an event this large is not stored.
  std::string big(9000, 'x');
  fake.script({R"({"init":true})",
               R"({"out":{"type":"system","subtype":"status","permissionMode":"plan"}})",
               R"({"out":{"type":"rate_limit_event","rate_limit_info":{"status":"allowed","resetsAt":1800003600}}})",
               R"({"out":{"type":"rate_limit_event","rate_limit_info":{"pad":")" + big + R"("}}})",
               R"({"out":{"type":"system","subtype":"status","permissionMode":"default"}})",
               R"({"out":{"type":"system","subtype":"status","permissionMode":"weird"}})", R"({"hold":true})"});
  start();
  ASSERT_TRUE(waitUntil([&] { return hasEvent("weird"); }));
  // The mode went from plan to "default", shown as "manual", and the unknown "weird" after it
  // changed nothing.
  EXPECT_EQ(sup->state().mode, "manual");
  auto cache = vltest::readFile(home.path() + "/.vlhost/cache/usage.json");
  EXPECT_EQ(cache, R"({"at":1800000000,"info":{"status":"allowed","resetsAt":1800003600}})");
}

TEST_F(SupervisorTest, IdleAndSilentFor12HoursStopsAtTheNextCheck) {
  fake.script({R"({"init":true})", R"({"hold":true})"});
  start();
  ASSERT_TRUE(waitUntil([&] { return sup->state().status == "idle"; }));
  // 72 checks find it silent for exactly 12 h at most: not more than the limit
  for (int i = 1; i <= 72; ++i) {
    // Each step waits until the supervisor sleeps again. Advancing earlier could merge two steps
    // into a single check, and the count would no longer stand for elapsed time.
    ASSERT_TRUE(clock.waitSleeps(i));
    clock.advance(kIdleCheckEvery);
  }
  // The 73rd sleep shows that check 72 is over and stopped nothing. 12 hours in 72 checks is 10
  // minutes each, so the next check finds 12 hours and 10 minutes.
  ASSERT_TRUE(clock.waitSleeps(73));
  EXPECT_TRUE(listening());
  EXPECT_TRUE(records("exited").empty());
  clock.advance(kIdleCheckEvery);
  EXPECT_EQ(finish(), 0);
  auto ex = records("exited");
  ASSERT_EQ(ex.size(), 1u);
  // The agent was ended from outside and has no exit code of its own, which the record gives as
  // -1.
  EXPECT_EQ(ex[0]["code"], -1);
  EXPECT_FALSE(listening());
}

TEST_F(SupervisorTest, WaitingAgentIsNeverStoppedForIdling) {
  fake.script({R"({"init":true})", canUse("q", "Read", "{}"), R"({"hold":true})"});
  start();
  ASSERT_TRUE(waitUntil([&] { return sup->state().status == "waiting"; }));
  // 100 checks are well past the 73 that end an idle agent.
  for (int i = 1; i <= 100; ++i) {
    ASSERT_TRUE(clock.waitSleeps(i));
    clock.advance(kIdleCheckEvery);
  }
  // Shows that the last check has finished, so the status read next is what it left behind.
  ASSERT_TRUE(clock.waitSleeps(101));
  EXPECT_EQ(sup->state().status, "waiting");
  EXPECT_TRUE(records("exited").empty());
}

TEST_F(SupervisorTest, AgentThatExitsAtOnceOrCannotStart) {
  fake.script({R"({"exit":3})"});
  start();
  // The supervisor did its work, so it returns 0 although the agent ended with 3. The agent's code
  // goes into the record.
  EXPECT_EQ(finish(), 0);
  auto ex = records("exited");
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0]["code"], 3);
  EXPECT_FALSE(ex[0].contains("error"));

  // Clears the first run's records, so one exited record is again the right number.
  fs::remove_all(folder());
  fs::create_directories(folder());
  setenv("SHELL", "/nonexistent/shell", 1);
  start();
  // A status of 1 means that the agent could not be started at all.
  EXPECT_EQ(finish(), 1);
  ex = records("exited");
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0]["code"], -1);
  EXPECT_NE(ex[0]["error"].get<std::string>().find("no such file"), std::string::npos) << ex[0];
  EXPECT_EQ(readState(folder())->status, "exited");
}

TEST_F(SupervisorTest, AFailureAtOnceCarriesTheLastLineOfTheLog) {
  // The agent's error output lands in supervisor.log, which "start" opens for
  // the supervisor; here the test writes the log itself.
  const std::string refusal = "--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons";
  struct Case {
    const char* name;
    std::vector<std::string> script;
    std::optional<std::string> log;  // nullopt: the log is a folder, so it cannot be read
    int code;
    std::optional<std::string> error;
  };
  // The error is added when the agent printed no line and ended by itself with a code other than
  // 0; the last three cases each break one of these conditions. The text is the last line of the
  // log that is not blank, and without such a line there is no error.
  const Case cases[] = {
      {"refused", {R"({"exit":1})"}, "warming up\n" + refusal + "\n\n  \n", 1, refusal},
      {"no newline, crlf before", {R"({"exit":2})"}, "first\r\nlast words", 2, "last words"},
      {"empty log", {R"({"exit":1})"}, "", 1, std::nullopt},
      {"blank log", {R"({"exit":1})"}, "\n \n", 1, std::nullopt},
      {"unreadable log", {R"({"exit":1})"}, std::nullopt, 1, std::nullopt},
      {"printed a line first", {R"({"init":true})", R"({"exit":1})"}, "boom\n", 1, std::nullopt},
      {"exit 0", {R"({"exit":0})"}, "boom\n", 0, std::nullopt},
      {"killed", {R"({"kill":"TERM"})"}, "boom\n", -1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before must be ended before its supervisor is replaced and its folder removed.
    if (sup) TearDown();
    sup.reset();
    fs::remove_all(folder());
    fs::create_directories(folder());
    if (c.log) vltest::writeFile(folder() + "/supervisor.log", *c.log);
    else fs::create_directories(folder() + "/supervisor.log");
    fake.script(c.script);
    start();
    EXPECT_EQ(finish(), 0);
    auto ex = records("exited");
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(ex[0]["code"], c.code);
    if (c.error) {
      // The default makes a missing error show up as "(none)" in the failure, where a plain lookup
      // would not report it clearly.
      EXPECT_EQ(ex[0].value("error", "(none)"), *c.error);
    } else {
      EXPECT_FALSE(ex[0].contains("error")) << ex[0];
    }
    // the record's other members as always
    ex[0].erase("error");
    // The four are at, code, subtype and type. Erasing a missing "error" does nothing, so this
    // holds for both kinds of case.
    EXPECT_EQ(ex[0].size(), 4u) << ex[0];
    EXPECT_EQ(readState(folder())->status, "exited");
  }
}

TEST(SupervisorLog, LastLineIsCutValidText) {
  std::string e3 = "\xE2\x82\xAC";  // a three-byte character
  std::string longEuro;
  for (int i = 0; i < 400; ++i) longEuro += e3;  // 1,200 bytes
  std::string replaced333;
  // The bytes are U+FFFD, the replacement character, which stands for one invalid byte each time.
  for (int i = 0; i < 333; ++i) replaced333 += "\xEF\xBF\xBD";
  struct Case {
    std::string text, want;
  };
  // Blank lines at the end are passed over, and spaces, tabs and the carriage return are trimmed.
  // A long line keeps its first 1,000 bytes, fewer if a character would be split.
  const Case cases[] = {
      {"", ""},
      {"one", "one"},
      {"a\nb\n", "b"},
      {"a\n\n\t \n", "a"},
      {"  padded  \r\n", "padded"},
      {"x\n" + std::string(5000, 'y') + "\n", std::string(1000, 'y')},
      // 333 characters fill 999 bytes; the 334th would pass 1,000
      {longEuro, longEuro.substr(0, 999)},
      {"bad \xFF\xFE bytes", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
      // invalid bytes replaced before the cut: 400 of them become 1,200 bytes, cut to 333 whole characters
      {std::string(400, '\x80'), replaced333},
  };
  for (const auto& c : cases) {
    std::string got = lastLogLine(c.text);
    EXPECT_EQ(got, c.want) << c.text.substr(0, 40);
    EXPECT_LE(got.size(), kMaxExitError);
    EXPECT_TRUE(utf8Valid(got));
  }
}

TEST_F(SupervisorTest, HundredClientsAtOnce) {
  fake.script({R"({"init":true})", R"({"hold":true})"});
  start();
  // The socket file is enough to start; the clients do not wait for the agent to become idle.
  ASSERT_TRUE(waitUntil([&] { return listening(); }));
  std::vector<std::thread> clients;
  for (int i = 0; i < 100; ++i)
    clients.emplace_back([this, i] {
      // i is captured by value, because the loop changes it while the thread runs. Distinct texts
      // help to tell the messages apart on failure.
      EXPECT_FALSE(sendLine(folder(), R"({"type":"user","message":{"content":"m)" + std::to_string(i) + R"("}})"));
    });
  for (auto& t : clients) t.join();
  ASSERT_TRUE(waitUntil([&] { return fake.stdinLines().size() == 100; }));
  EXPECT_TRUE(waitUntil([&] { return records("input").size() == 100u; }));
  EXPECT_EQ(records("input").size(), 100u);
  // One checkpoint for each user message, also when they arrive together.
  EXPECT_EQ(records("checkpoint").size(), 100u);
  // every line whole: each stdin line parses
  for (const auto& l : fake.stdinLines()) EXPECT_FALSE(nlohmann::json::parse(l, nullptr, false).is_discarded()) << l;
}

TEST_F(SupervisorTest, LateEndOfAReplacedSupervisorLeavesTheNewOneAlone) {
  fake.script({R"({"init":true})", R"({"hold":true})"});
  start();
  // Waits for the state on disk too, so that a late write of "idle" is unlikely to land on the
  // replaced state below.
  ASSERT_TRUE(waitUntil([&] { return listening() && readState(folder())->status == "idle"; }));
  struct stat before{};
  ASSERT_EQ(stat((folder() + "/in.sock").c_str(), &before), 0);
  // a newer supervisor took over: its socket file and its state
  unlink((folder() + "/in.sock").c_str());
  // Same path but another file, so the old supervisor may not remove it by name alone when it
  // ends.
  vltest::writeFile(folder() + "/in.sock", "");
  AgentState other = sup->state();
  // The different pid is what tells that the state now belongs to someone else.
  other.pid = 999999;
  other.status = "working";
  writeState(folder(), other);
  sup->terminate();
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(fs::exists(folder() + "/in.sock"));
  // The events file belongs to the new supervisor as well, so the old one must not report an end
  // there.
  EXPECT_TRUE(records("exited").empty());
  auto st = readState(folder());
  EXPECT_EQ(st->pid, 999999);
  EXPECT_EQ(st->status, "working");
}

TEST(AgentLineFields, TakesTheNamedMembersOfValidLinesOnly) {
  struct Case {
    std::string line;
    LineFields want;
  };
  // The wanted values are type, subtype, session id, permission mode and the subtype inside
  // "request". Members of the same name elsewhere, as in "message" or "input", are not taken. A
  // line that is not one complete valid JSON object gives five empty strings, even if its type
  // came before the error.
  const Case cases[] = {
      {R"({"type":"system","subtype":"init","session_id":"s1","permissionMode":"plan"})", {"system", "init", "s1", "plan", ""}},
      {R"( { "message" : {"type":"inner","subtype":"x"} , "type" : "assistant" } )", {"assistant", "", "", "", ""}},
      {R"({"type":"control_request","request":{"subtype":"can_use_tool","input":{"subtype":"no"}},"request_id":"r"})",
       {"control_request", "", "", "", "can_use_tool"}},
      {R"({"request":[{"subtype":"no"}],"type":"t"})", {"t", "", "", "", ""}},
      {R"({"type":"a\u0062\"c\n","n":[1,-2.5e+3,0,true,false,null,{},[]]})", {"ab\"c\n", "", "", "", ""}},
      {R"({"type":"\ud83d\ude00"})", {"\xF0\x9F\x98\x80", "", "", "", ""}},
      {R"({"type":1,"subtype":"s"})", {"", "s", "", "", ""}},
      {R"({"type":"x"} trailing)", {}},
      {R"({"type":"x",})", {}},
      {R"({"type":"x","n":01})", {}},
      {R"({"type":"x","n":1.})", {}},
      {R"({"type":"x\q"})", {}},
      {"{\"type\":\"x\ty\"}", {}},
      {R"({"type":"x")", {}},
      {R"([1,2)", {}},
      {"", {}},
      {"not json", {}},
      {R"(["type","x"])", {}},
  };
  for (const auto& c : cases) {
    LineFields f = lineFields(c.line);
    EXPECT_EQ(f.type, c.want.type) << c.line;
    EXPECT_EQ(f.subtype, c.want.subtype) << c.line;
    EXPECT_EQ(f.sessionId, c.want.sessionId) << c.line;
    EXPECT_EQ(f.permissionMode, c.want.permissionMode) << c.line;
    EXPECT_EQ(f.requestSubtype, c.want.requestSubtype) << c.line;
  }
  // The brackets are never closed, so the line is invalid. At this depth a parser that called
  // itself for each level could run out of stack.
  std::string deep(200000, '[');
  EXPECT_EQ(lineFields(deep).type, "");
}

// The same cases under a user who is not root: the agent CLI's rules differ.
TEST(SupervisorAsTestUser, TheSupervisorTestsPass) {
  // Gives a reason when the tests cannot run as that user, and nothing when they can.
  if (auto why = vltest::asUserSkipReason("vltest1")) GTEST_SKIP() << *why;
  // The filter names the fixture's tests and does not match this one, so the second run cannot
  // start a third. The bypass tests skipped for root get their turn here.
  auto r = vltest::rerunAsUser("vltest1", "SupervisorTest.*");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ]"), std::string::npos) << r.output;
}

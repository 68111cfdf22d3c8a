// The agent's id rules, state record, option checks, listing and socket lines.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "agent_state.h"
#include "json.h"
#include "temp_dir.h"

using namespace vlhost;
namespace fs = std::filesystem;

namespace {

class AgentStateTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("HOME", home.c_str(), 1); }
  vltest::TempDir tmp{"vl-agentstate"};
  std::string home = tmp.path();
};

std::string items(int n, size_t len) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + "\"" + std::string(len, 'a') + "\"";
  return s + "]";
}

std::string vars(int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + "\"V" + std::to_string(i) + "\":\"x\"";
  return s + "}";
}

// A listening socket that collects what one client writes.
struct Listener {
  explicit Listener(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 8), 0);
  }
  ~Listener() { close(fd); }
  std::string readOne() {
    int c = accept(fd, nullptr, nullptr);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(c, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(c);
    return got;
  }
  int fd;
};

}  // namespace

TEST(AgentIds, AgentAndConversationIdRules) {
  struct Case {
    std::string id;
    bool agent;
    bool resume;
  };
  const Case cases[] = {
      {"a", true, false},
      {"Ab_9-x", true, false},
      {std::string(64, 'z'), true, true},
      {std::string(65, 'z'), false, false},
      {"", false, false},
      {"a/b", false, false},
      {"..", false, false},
      {"a b", false, false},
      {"1234567", true, false},
      {"12345678", true, true},
      {"abc_defgh", true, false},  // "_" is not part of a conversation id
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validAgentId(c.id), c.agent) << c.id;
    EXPECT_EQ(validResumeId(c.id), c.resume) << c.id;
  }
  std::string err;
  EXPECT_FALSE(agentDir("a/b", &err));
  EXPECT_EQ(err, "invalid agent id");
}

TEST(AgentOptions, ExtraArgsChecks) {
  struct Case {
    std::string text;
    std::string err;  // empty: accepted
  };
  const Case cases[] = {
      {"", ""},
      {"  \n", ""},
      {"null", ""},
      {"[\"--model\"]", ""},
      {items(24, 400), ""},
      {items(25, 1), "too many extra options"},
      {items(1, 401), "an extra option is not usable"},
      {"[\"\"]", "an extra option is not usable"},
      {"[\"a\\nb\"]", "an extra option is not usable"},
      {"[\"a\\rb\"]", "an extra option is not usable"},
      {"[\"a\\u0000b\"]", "an extra option is not usable"},
      {"[\"--resume=abc\"]", "--resume is set by the app and cannot be added here"},
      {"[\"--verbose\",\"-p\"]", "-p is set by the app and cannot be added here"},
      {"[\"--allow-dangerously-skip-permissions\"]",
       "--allow-dangerously-skip-permissions is set by the app and cannot be added here"},
      {"[\"--print-x\"]", ""},
      {"[1]", "extra options are not readable"},
      {"{\"a\":1}", "extra options are not readable"},
      {"[\"a\"", "extra options are not readable"},
      {"[\"x\",\"\",\"-c\"]", "an extra option is not usable"},  // the first failing item decides
  };
  for (const auto& c : cases) {
    std::string err;
    auto r = extraArgs(c.text, &err);
    EXPECT_EQ(r.has_value(), c.err.empty()) << c.text;
    if (!r) {
      EXPECT_EQ(err, c.err) << c.text;
    }
  }
  std::string err;
  EXPECT_EQ(*extraArgs("[\"--model\",\"x=y\"]", &err), (std::vector<std::string>{"--model", "x=y"}));
}

TEST(AgentOptions, ExtraEnvChecks) {
  struct Case {
    std::string text;
    std::string err;
  };
  const Case cases[] = {
      {"", ""},
      {"null", ""},
      {"{\"FOO\":\"bar\",\"_x9\":\"\"}", ""},
      {vars(24), ""},
      {vars(25), "too many variables"},
      {"{\"ld_preload\":\"x\"}", "ld_preload cannot be set here"},
      {"{\"DYLD_FOO\":\"x\"}", "DYLD_FOO cannot be set here"},
      {"{\"dyld_x\":\"x\"}", "dyld_x cannot be set here"},
      {"{\"Bash_Env\":\"x\"}", "Bash_Env cannot be set here"},
      {"{\"1X\":\"x\"}", "1X cannot be set here"},
      {"{\"A-B\":\"x\"}", "A-B cannot be set here"},
      {"{\"" + std::string(64, 'N') + "\":\"x\"}", ""},
      {"{\"" + std::string(65, 'N') + "\":\"x\"}", std::string(65, 'N') + " cannot be set here"},
      {"{\"K\":\"" + std::string(600, 'v') + "\"}", ""},
      {"{\"K\":\"" + std::string(601, 'v') + "\"}", "the value for K is not usable"},
      {"{\"K\":\"a\\nb\"}", "the value for K is not usable"},
      {"{\"K\":1}", "the variables are not readable"},
      {"[\"K\"]", "the variables are not readable"},
  };
  for (const auto& c : cases) {
    std::string err;
    auto r = extraEnv(c.text, &err);
    EXPECT_EQ(r.has_value(), c.err.empty()) << c.text;
    if (!r) {
      EXPECT_EQ(err, c.err) << c.text;
    }
  }
}

TEST(AgentStateRecord, FieldOrderAndEmptyFieldsLeftOut) {
  AgentState s;
  s.id = "a1";
  s.provider = "claude";
  s.dir = "/p";
  s.mode = "manual";
  s.pid = 0;
  s.status = "starting";
  EXPECT_EQ(encode(s.toJson(), true),
            R"({"id":"a1","provider":"claude","dir":"/p","mode":"manual","pid":0,"status":"starting","events":0,"updated":0,"generation":0})");
  s.wanted = "plan";
  s.guard = "on";
  s.model = "opus";
  s.effort = "high";
  s.args = "[\"--x\"]";
  s.env = "{\"A\":\"<b>\"}";
  s.pid = 42;
  s.sessionId = "sess-1234";
  s.pending = Json::parse(R"({"type":"control_request","request_id":"r"})");
  s.events = 7;
  s.updated = 100;
  s.version = "0.6.1";
  s.generation = 2;
  s.since = 99;
  std::string full = encode(s.toJson(), true);
  EXPECT_EQ(full,
            R"({"id":"a1","provider":"claude","dir":"/p","mode":"manual","wanted":"plan","guard":"on","model":"opus",)"
            R"("effort":"high","args":"[\"--x\"]","env":"{\"A\":\"\u003cb\u003e\"}","pid":42,"status":"starting",)"
            R"("sessionId":"sess-1234","pending":{"type":"control_request","request_id":"r"},"events":7,"updated":100,)"
            R"("version":"0.6.1","generation":2,"since":99})");
  auto back = AgentState::fromJson(Json::parse(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(encode(back->toJson(), true), full);
  EXPECT_FALSE(AgentState::fromJson(Json::parse(R"({"pid":"x"})")));
}

TEST_F(AgentStateTest, WriteThenReadStampsTheTime) {
  std::string dir = *agentDir("a1");
  EXPECT_EQ(dir, home + "/.vlhost/agents/a1");
  fs::create_directories(dir);
  AgentState s;
  s.id = "a1";
  s.status = "idle";
  ASSERT_TRUE(writeState(dir, s));
  EXPECT_GT(s.updated, 1600000000);
  struct stat st{};
  ASSERT_EQ(stat((dir + "/state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left
  auto r = readState(dir);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->updated, s.updated);
  EXPECT_EQ(r->status, "idle");

  std::string err;
  EXPECT_FALSE(readState(home + "/nowhere", &err));
  EXPECT_FALSE(err.empty());
}

TEST_F(AgentStateTest, ListShowsDeadOrForeignSupervisorsAsExited) {
  EXPECT_TRUE(listAgents().empty());
  auto put = [&](const std::string& id, const std::string& text) {
    fs::create_directories(home + "/.vlhost/agents/" + id);
    FILE* f = std::fopen((home + "/.vlhost/agents/" + id + "/state.json").c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  // this test's own pid answers signal 0 but is not a supervisor of ours
  put("b-working", R"({"id":"b-working","status":"working","pid":)" + std::to_string(getpid()) + "}");
  put("a-exited", R"({"id":"a-exited","status":"exited","pid":1})");
  put("c-broken", "{not json");
  put("d-nopid", R"({"id":"d-nopid","status":"idle","pid":0})");
  fs::create_directories(home + "/.vlhost/agents/e-empty");
  auto list = listAgents();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "a-exited");
  EXPECT_EQ(list[1].id, "b-working");
  EXPECT_EQ(list[2].id, "d-nopid");
  for (const auto& s : list) EXPECT_EQ(s.status, "exited") << s.id;
  EXPECT_FALSE(isOurSupervisor(getpid(), "b-working"));
  EXPECT_FALSE(isOurSupervisor(1, "b-working"));
}

TEST_F(AgentStateTest, SendLineAndModeSwitch) {
  std::string dir = home + "/a";
  fs::create_directories(dir);
  EXPECT_TRUE(sendLine(dir, "x").has_value());  // nobody listens
  Listener l(dir + "/in.sock");
  std::thread t([&] { EXPECT_FALSE(sendLine(dir, "{\"type\":\"user\"}")); });
  EXPECT_EQ(l.readOne(), "{\"type\":\"user\"}\n");
  t.join();

  AgentState st;
  st.version = "0.6.0";
  st.status = "waiting";
  st.pending = Json::parse(R"({"request_id":"p1","request":{"subtype":"can_use_tool","tool_name":"Read","input":{}}})");
  std::string first, second;
  std::thread t2([&] { applyMode(dir, "bypassPermissions", st); });
  first = l.readOne();
  second = l.readOne();
  t2.join();
  EXPECT_EQ(first.rfind(R"({"request":{"mode":"bypassPermissions","subtype":"set_permission_mode"},"request_id":"vlhost-wanted-)", 0), 0u) << first;
  EXPECT_EQ(second, R"({"response":{"request_id":"p1","response":{"behavior":"allow","updatedInput":{}},"subtype":"success"},"type":"control_response"})" "\n");

  // this version's supervisor allows the pending request itself: one line only
  st.version = "0.6.1";
  std::thread t3([&] { applyMode(dir, "manual", st); applyMode(dir, "bypassPermissions", st); });
  EXPECT_NE(l.readOne().find(R"("mode":"default")"), std::string::npos);
  EXPECT_NE(l.readOne().find(R"("mode":"bypassPermissions")"), std::string::npos);
  t3.join();
}

TEST_F(AgentStateTest, SocketPathOverTheLimitIsRefusedNotCut) {
  std::string deep = home + "/" + std::string(120, 'd');
  std::string err;
  EXPECT_FALSE(socketPathFits(deep + "/in.sock", &err));
  EXPECT_NE(err.find("too long"), std::string::npos);
  auto e = sendLine(deep, "x");
  ASSERT_TRUE(e);
  EXPECT_NE(e->find("too long"), std::string::npos);
}

// attach, send, list, stop, undo and apply against agent folders made by the
// test: a process with a supervisor's command line stands in for a running
// agent, a real unix socket for its input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "vlhost_fixture.h"
#include "wait.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using vlhost_test::Outcome;

Outcome runVl(const std::string& args, const std::string& input = "") { return vlhost_test::runVlhostLine(args, input); }

// A process whose command line is a supervisor's for `id`.
struct Holder {
  pid_t pid;
  explicit Holder(const std::string& id) {
    pid = fork();
    if (pid == 0) {
      execl(VLHOST_HOLDER, VLHOST_BIN, "agent", "supervise", "-id", id.c_str(), (char*)nullptr);
      _exit(127);
    }
    // ready once the new command line shows
    EXPECT_TRUE(vltest::waitUntil([&] {
      std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
      std::string c((std::istreambuf_iterator<char>(f)), {});
      return c.find("supervise") != std::string::npos;
    }));
  }
  ~Holder() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  bool alive() { return waitpid(pid, nullptr, WNOHANG) == 0; }
};

// Collects what arrives on a unix socket, one connection at a time.
struct SocketSink {
  int fd;
  std::thread t;
  std::string got;
  std::atomic<bool> stop{false};
  explicit SocketSink(const fs::path& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    // Every connection made before take() is read: the sink stops only once none waits.
    t = std::thread([this] {
      while (true) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
          if (stop) return;
          continue;
        }
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        ssize_t n;
        while ((n = read(c, buf, sizeof buf)) > 0) got.append(buf, n);
        close(c);
      }
    });
  }
  std::string take() {
    stop = true;
    t.join();
    close(fd);
    return got;
  }
  ~SocketSink() {
    if (t.joinable()) take();
  }
};

struct Home : vlhost_test::TempHome {
  Home() : TempHome("vlagent") {}
  fs::path agent(const std::string& id) {
    fs::path d = dir / ".vlhost" / "agents" / id;
    fs::create_directories(d);
    return d;
  }
  void state(const std::string& id, const json& s) {
    json full = {{"id", id}, {"provider", "claude"}, {"dir", (dir / "proj").string()}, {"mode", "manual"}};
    full.update(s);
    // replaced whole, as the supervisor does: a follower never reads half a state
    fs::path tmp = agent(id) / "state.json.tmp";
    std::ofstream(tmp) << full.dump();
    fs::rename(tmp, agent(id) / "state.json");
  }
  void events(const std::string& id, int n, int from = 0, const std::string& key = "n", size_t pad = 0) {
    std::ofstream f(agent(id) / "events.jsonl", std::ios::app);
    for (int i = from; i < from + n; ++i) {
      f << "{\"" << key << "\":" << i;
      if (pad) f << ",\"pad\":\"" << std::string(pad, 'x') << "\"";
      f << "}\n";
    }
  }
};

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    v.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return v;
}

}  // namespace

TEST(AgentAttach, FromGenerationAndEnd) {
  Home h;
  h.state("ag", {{"status", "exited"}, {"pid", 0}, {"generation", 4}});
  h.events("ag", 25);

  auto r = runVl("agent attach -id ag -from 10");
  EXPECT_EQ(r.status, 0);
  auto l = lines(r.out);
  ASSERT_EQ(l.size(), 15u);
  EXPECT_EQ(l.front(), "{\"n\":10}");
  EXPECT_EQ(l.back(), "{\"n\":24}");

  l = lines(runVl("agent attach -id ag -gen 3 -from 20").out);
  ASSERT_EQ(l.size(), 26u);
  EXPECT_EQ(l[0], "{\"generation\":4,\"subtype\":\"reset\",\"type\":\"vlhost\"}");
  EXPECT_EQ(l[1], "{\"n\":0}");

  EXPECT_EQ(lines(runVl("agent attach -id ag -gen 4").out).size(), 25u);
  EXPECT_EQ(runVl("agent attach -id ag -from 40").out, "");

  h.agent("new");
  auto none = runVl("agent attach -id new");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "{\"code\":\"no_agent\",\"error\":\"agent has not been started\",\"ok\":false}\n");
  EXPECT_EQ(runVl("agent attach -id ../x").reply()["code"], "bad_id");
}

TEST(AgentAttach, FollowsGrowthAndRestartsAfterTheFileIsEmptied) {
  Home h;
  Holder sup("ag");
  h.state("ag", {{"status", "working"}, {"pid", sup.pid}, {"generation", 1}});
  h.events("ag", 3);

  std::string cmd = std::string(VLHOST_BIN) + " agent attach -id ag -from 5 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  auto next = [&] {
    char buf[256];
    return fgets(buf, sizeof buf, p) ? std::string(buf) : std::string("<eof>");
  };
  h.events("ag", 4, 3);  // lines 3..6: 5 and 6 are past -from
  EXPECT_EQ(next(), "{\"n\":5}\n");
  EXPECT_EQ(next(), "{\"n\":6}\n");
  // the supervisor empties the file and raises the generation
  std::ofstream(h.agent("ag") / "events.jsonl", std::ios::trunc) << "{\"n\":100}\n";
  h.state("ag", {{"status", "working"}, {"pid", sup.pid}, {"generation", 2}});
  EXPECT_EQ(next(), "{\"generation\":2,\"subtype\":\"reset\",\"type\":\"vlhost\"}\n");
  EXPECT_EQ(next(), "{\"n\":100}\n");
  h.state("ag", {{"status", "exited"}, {"pid", 0}, {"generation", 2}});
  EXPECT_EQ(next(), "<eof>");
  EXPECT_EQ(pclose(p), 0);
}

TEST(AgentAttach, FarBehindWhenTheFileIsEmptiedRestartsAtTheNewFirstLine) {
  Home h;
  Holder sup("ag");
  h.state("ag", {{"status", "working"}, {"pid", sup.pid}, {"generation", 1}});
  h.events("ag", 4000, 0, "old", 500);  // 2 MB: more than one read and a full pipe

  std::string cmd = std::string(VLHOST_BIN) + " agent attach -id ag -gen 1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  // Not read from yet: the attach stalls on the full pipe part-way through the
  // old file while the supervisor names generation 2 and writes a new file
  // that grows past the attach's place in the old one.
  pollfd pfd{fileno(p), POLLIN, 0};
  ASSERT_TRUE(vltest::waitUntil([&] { return poll(&pfd, 1, 0) > 0; }));
  h.state("ag", {{"status", "working"}, {"pid", sup.pid}, {"generation", 2}});
  fs::resize_file(h.agent("ag") / "events.jsonl", 0);
  h.events("ag", 6000, 0, "new", 500);
  h.state("ag", {{"status", "exited"}, {"pid", 0}, {"generation", 2}});

  std::string got;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) got.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  // some of the old file in order, then the reset and the whole new file
  auto l = lines(got);
  size_t i = 0;
  while (i < l.size() && l[i].rfind("{\"old\":", 0) == 0) {
    ASSERT_EQ(l[i].rfind("{\"old\":" + std::to_string(i) + ",", 0), 0u) << i;
    ++i;
  }
  ASSERT_EQ(l.size(), i + 1 + 6000);
  EXPECT_EQ(l[i], "{\"generation\":2,\"subtype\":\"reset\",\"type\":\"vlhost\"}");
  for (size_t k = 0; k < 6000; ++k)
    ASSERT_EQ(l[i + 1 + k].rfind("{\"new\":" + std::to_string(k) + ",", 0), 0u) << k;
}

// How the attach's reader goes away: the read end of a pipe closed, the other
// end of a socket pair closed (sshd gives a command either), or no stdout at
// all from the start; while the agent is quiet, or while it writes on.
struct ReaderGone {
  const char* name;
  enum { pipe, socket, none } out;
  bool writesOn;
};

void PrintTo(const ReaderGone& c, std::ostream* os) { *os << c.name; }

class AgentAttachReader : public ::testing::TestWithParam<ReaderGone> {};

TEST_P(AgentAttachReader, EndsTheAttachWhileTheAgentRunsOn) {
  const ReaderGone c = GetParam();
  Home h;
  Holder sup("ag");
  h.state("ag", {{"status", "working"}, {"pid", sup.pid}, {"generation", 1}});
  h.events("ag", 3);

  int ends[2] = {-1, -1};  // [0] ours, [1] the attach's stdout
  if (c.out == ReaderGone::pipe) {
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  } else if (c.out == ReaderGone::socket) {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (ends[1] >= 0) {
      dup2(ends[1], 1);
    } else {
      close(1);
    }
    // without a stdout it has nothing to write either: the lines it would skip are all there are
    const char* from = ends[1] >= 0 ? "0" : "3";
    execl(VLHOST_BIN, VLHOST_BIN, "agent", "attach", "-id", "ag", "-gen", "1", "-from", from, (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  if (ends[1] >= 0) close(ends[1]);
  if (ends[0] >= 0) {
    // the stream is under way before its reader goes
    std::string got;
    char buf[256];
    while (std::count(got.begin(), got.end(), '\n') < 3) {
      ssize_t n = read(ends[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n");
    close(ends[0]);
  }
  if (c.writesOn) h.events("ag", 5, 3);

  int status = -1;
  const bool ended = vltest::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(ended) << "the attach outlived its reader";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(sup.alive());
  // nothing went anywhere but stdout: the events file is as the agent left it
  EXPECT_EQ(lines(vlhost_test::readText(h.agent("ag") / "events.jsonl")).size(), c.writesOn ? 8u : 3u);
}

INSTANTIATE_TEST_SUITE_P(
    AgentAttach, AgentAttachReader,
    ::testing::Values(ReaderGone{"PipeClosedWhileQuiet", ReaderGone::pipe, false},
                      ReaderGone{"PipeClosedWhileWriting", ReaderGone::pipe, true},
                      ReaderGone{"SocketClosedWhileQuiet", ReaderGone::socket, false},
                      ReaderGone{"SocketClosedWhileWriting", ReaderGone::socket, true},
                      ReaderGone{"NoStdout", ReaderGone::none, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgentSend, LinesReachTheSocket) {
  Home h;
  h.state("ag", {{"status", "idle"}, {"pid", 0}});
  {
    SocketSink sink(h.agent("ag") / "in.sock");
    EXPECT_EQ(runVl("agent send -id ag", "{\"a\":1}\n{\"b\":2}").out, "{\"ok\":true}\n");
    EXPECT_EQ(runVl("agent send -id ag", "{\"c\":3}\n").out, "{\"ok\":true}\n");
    EXPECT_EQ(sink.take(), "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");
  }
  fs::remove(h.agent("ag") / "in.sock");
  EXPECT_EQ(runVl("agent send -id ag", "x\n").reply()["code"], "not_running");
  EXPECT_EQ(runVl("agent send -id ag").reply()["code"], "bad_input");
  EXPECT_EQ(runVl("agent send -id ag", std::string(8388609, 'x')).reply()["code"], "bad_input");
}

TEST(AgentList, EmptyAndDeadSupervisors) {
  Home h;
  EXPECT_EQ(runVl("agent list").out, "{\"agents\":[],\"ok\":true}\n");
  Holder sup("live");
  h.state("dead", {{"status", "working"}, {"pid", 999999}});
  h.state("live", {{"status", "waiting"}, {"pid", sup.pid}});
  h.state("other", {{"status", "idle"}, {"pid", getpid()}});  // a pid that is not a supervisor of ours
  auto agents = runVl("agent list").reply()["agents"];
  ASSERT_EQ(agents.size(), 3u);
  EXPECT_EQ(agents[0]["status"], "exited");
  EXPECT_EQ(agents[1]["status"], "waiting");
  EXPECT_EQ(agents[2]["status"], "exited");
  // the reply only: the file still says working
  EXPECT_NE(std::ifstream(h.agent("dead") / "state.json").peek(), EOF);
}

TEST(AgentStop, RunningAndAlready) {
  Home h;
  Holder sup("ag");
  h.state("ag", {{"status", "idle"}, {"pid", sup.pid}});
  EXPECT_EQ(runVl("agent stop -id ag").out, "{\"ok\":true}\n");
  EXPECT_EVENTUALLY(!sup.alive());
  EXPECT_EQ(runVl("agent stop -id ag").out, "{\"already\":true,\"ok\":true}\n");
  h.state("ag", {{"status", "idle"}, {"pid", getpid()}});  // never signal a stranger
  EXPECT_EQ(runVl("agent stop -id ag").out, "{\"already\":true,\"ok\":true}\n");
}

TEST(AgentUndo, BusyOnlyWhileWorking) {
  Home h;
  Holder sup("ag");
  h.state("ag", {{"status", "working"}, {"pid", sup.pid}});
  EXPECT_EQ(runVl("agent undo -id ag -ref " + std::string(40, 'a')).reply()["error"], "wait until Claude has finished");
  h.state("ag", {{"status", "waiting"}, {"pid", sup.pid}});
  fs::create_directories(h.dir / "proj");
  auto r = runVl("agent undo -id ag -ref " + std::string(40, 'a'));
  EXPECT_EQ(r.reply()["code"], "undo");
  EXPECT_EQ(r.reply()["error"], "not a git project");
  EXPECT_EQ(runVl("agent undo -id none -ref x").reply()["code"], "no_agent");
}

TEST(AgentApply, ModesRunningAndUsage) {
  Home h;
  EXPECT_EQ(runVl("agent apply -id 'bad id' -mode auto").reply()["code"], "bad_mode");
  EXPECT_EQ(runVl("agent apply -id nobody").out, "{\"ok\":true,\"running\":false,\"usage\":null}\n");

  fs::create_directories(h.dir / ".vlhost" / "cache");
  std::ofstream(h.dir / ".vlhost" / "cache" / "usage.json") << "{\"at\":" << time(nullptr) << ",\"info\":{\"pct\":12}}";
  Holder sup("ag");
  h.state("ag", {{"status", "idle"}, {"pid", sup.pid}, {"wanted", "plan"}, {"model", "claude-x"}, {"effort", "high"}});
  SocketSink sink(h.agent("ag") / "in.sock");
  EXPECT_EQ(runVl("agent apply -id ag -mode plan").out,
            "{\"effort\":\"high\",\"model\":\"claude-x\",\"ok\":true,\"running\":true,\"usage\":{\"pct\":12}}\n");
  runVl("agent apply -id ag -mode manual");
  std::string got = sink.take();
  auto l = lines(got);
  ASSERT_EQ(l.size(), 1u) << got;  // the mode it already wanted sent nothing
  auto req = json::parse(l[0]);
  EXPECT_EQ(req["request"]["mode"], "default");
  EXPECT_EQ(req["request"]["subtype"], "set_permission_mode");
}

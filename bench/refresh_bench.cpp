// HostLink::refresh of a server with vlhost installed ("info", "repos" and "chats list" over
// 160 chats in 8 projects, of which it lists 150) over the test sshd, against the same three commands run one after
// the other by the OpenSSH client through one ControlMaster socket; median of 30 each.
// Target: "ratio" (ours over OpenSSH's) at most 1.0. "info" runs in every refresh: the
// known server info is forgotten before each.
// The server gives the user a HOME of the benchmark's own through SetEnv.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "link/HostLink.h"
#include "process.h"
#include "sshd_bench_world.h"
#include "store/HostStore.h"
#include "temp_dir.h"
#include "wait.h"

namespace fs = std::filesystem;
using vl::app::HostLink;
using vl::app::SSHConnection;

namespace {

constexpr int kProjects = 8;
constexpr int kChatsPerProject = 20;

struct World : benchworld::SshdWorld {
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<vl::app::HostStore> store;
  std::unique_ptr<HostLink> link;
};

// Projects with a commit each, and a few conversation logs for each of them.
void fill(const std::string& home) {
  const std::string config = home + "/.gitconfig";
  vltest::writeFile(config, "[user]\n\tname = Bench\n\temail = bench@example.invalid\n", 0644);
  for (int p = 0; p < kProjects; ++p) {
    const std::string dir = home + "/Projects/app" + std::to_string(p);
    fs::create_directories(dir);
    vltest::writeFile(dir + "/README", "bench\n", 0644);
    const std::vector<std::string> env{"HOME=" + home};
    vltest::run({"git", "-C", dir, "init", "-q"}, {}, env);
    vltest::run({"git", "-C", dir, "add", "README"}, {}, env);
    vltest::run({"git", "-C", dir, "commit", "-q", "-m", "first"}, {}, env);
    std::string slug = dir;
    std::replace(slug.begin(), slug.end(), '/', '-');
    const fs::path logs = fs::path(home) / ".claude" / "projects" / slug;
    fs::create_directories(logs);
    for (int c = 0; c < kChatsPerProject; ++c) {
      char id[40];
      std::snprintf(id, sizeof id, "%08d-1b3d-4e5f-8a9b-%012d", p, c);
      std::string log = R"({"type":"user","cwd":")" + dir + R"(","message":{"role":"user","content":"Task )" +
                        std::to_string(c) + "\"}}\n";
      for (int i = 0; i < 20; ++i) {
        log += R"({"type":"assistant","cwd":")" + dir + R"(","message":{"role":"assistant","content":[{"type":"text","text":"Step )" +
               std::to_string(i) + " of the work on this project.\"}]}}\n";
      }
      vltest::writeFile((logs / (std::string(id) + ".jsonl")).string(), log, 0644);
    }
  }
}

World& world() {
  static World w = [] {
    World w;
    static int argc = 1;
    static char name[] = "refresh_bench";
    static char* argv[] = {name, nullptr};
    w.app = std::make_unique<QCoreApplication>(argc, argv);
    w.start("vl-refresh-bench", fill);
    w.store = benchworld::SshdWorld::inertStore();
    w.link = w.makeLink(*w.store);
    return w;
  }();
  return w;
}

using benchworld::elapsedUs;
using benchworld::median;

// Each iteration does one of each, so a change in the machine's load weighs on both alike.
void BM_RefreshAgainstControlMaster(benchmark::State& state) {
  World& w = world();
  HostLink& link = *w.link;
  // The first refresh connects and installs vlhost; it is not measured.
  QCoro::waitFor(link.refresh());
  if (!link.helperInstall().ready() || !link.hostInfo())
    return state.SkipWithError("the first refresh did not reach vlhost");
  if (link.chats().size() != 150) {
    return state.SkipWithError(("chats listed: " + std::to_string(link.chats().size())).c_str());
  }
  const std::string socket = w.top->path() + "/master.sock";
  const pid_t master = vltest::spawn(w.ssh({"-M", "-S", socket, "-N"}, ""));
  if (master < 0 || !vltest::waitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(30))) {
    if (master > 0) vltest::terminate(master);
    return state.SkipWithError("no ControlMaster");
  }
  const std::vector<std::string> options{"-S", socket, "-o", "ControlMaster=no"};
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    link.setHostInfo(std::nullopt);
    auto t0 = std::chrono::steady_clock::now();
    QCoro::waitFor(link.refresh());
    ours.push_back(elapsedUs(t0));
    if (!link.hostInfo()) {
      vltest::terminate(master);
      return state.SkipWithError("a refresh lost vlhost");
    }
    t0 = std::chrono::steady_clock::now();
    for (const char* command : {"info", "repos", "chats list -limit 150"}) {
      auto r = vltest::run(w.ssh(options, std::string("\"$HOME/.local/bin/vlhost\" ") + command));
      if (r.status != 0) {
        vltest::terminate(master);
        return state.SkipWithError(("ssh -S failed: " + r.err).c_str());
      }
    }
    theirs.push_back(elapsedUs(t0));
  }
  vltest::terminate(master);
  const double a = median(ours), b = median(theirs);
  state.counters["refresh_median_us"] = a;
  state.counters["ssh_master_median_us"] = b;
  state.counters["ratio"] = b > 0 ? a / b : 0;
}

BENCHMARK(BM_RefreshAgainstControlMaster)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

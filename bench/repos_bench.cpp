// "vlhost repos" over 50 projects with warm caches, against a shell loop that
// runs "git status --porcelain" in each project one after the other. The
// target: the command takes at most half the loop's time (counter "ratio").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs one program to its end with stdin, stdout and stderr on /dev/null, and env as its whole
// environment: nothing is inherited from this process. Returns the exit code, or -1 if a signal
// ended the child; throws if it can't be started.
int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // These pointers lead into argv and envs, so envs must be full before the first is taken: a
  // later push_back could move its strings.
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& s : envs) ev.push_back(const_cast<char*>(s.c_str()));
  ev.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&fa);
  int st;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// 50 small repositories directly in a throw-away home folder, a few with changes.
struct Projects {
  std::string root, home;
  std::map<std::string, std::string> env;
  Projects() {
    char tmpl[] = "/tmp/vlbench-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    root = tmpl;
    home = root + "/home";
    fs::create_directories(home);
    fs::create_directories(root + "/tmux");
    std::ofstream(root + "/gitconfig") << "[user]\n\tname = Bench\n\temail = bench@example.invalid\n";
    // With its own HOME, global git config and tmux folder, and the system git config off, the
    // machine's settings don't sway the timings. The commits below need the identity in gitconfig.
    env = {{"HOME", home}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"GIT_CONFIG_GLOBAL", root + "/gitconfig"},
           {"GIT_CONFIG_NOSYSTEM", "1"}, {"TMUX_TMPDIR", root + "/tmux"}};
    for (int i = 0; i < 50; i++) {
      std::string dir = home + "/p" + std::to_string(i);
      fs::create_directories(dir + "/src");
      for (int f = 0; f < 40; f++) std::ofstream(dir + "/src/f" + std::to_string(f) + ".txt") << "line " << f << "\n";
      run({"git", "-C", dir, "init", "-q", "-b", "main"}, env);
      run({"git", "-C", dir, "add", "-A"}, env);
      run({"git", "-C", dir, "commit", "-q", "-m", "first"}, env);
      // Written after the commit, so it stays an uncommitted change: projects 0, 5, ... 45, ten of
      // the 50, have one modified file each.
      if (i % 5 == 0) std::ofstream(dir + "/src/f1.txt") << "changed\n";
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Projects() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void repos() { run({VLHOST_BIN, "repos"}, env); }
  void loop() {
    run({"/bin/sh", "-c", "for d in \"$HOME\"/p*; do git -C \"$d\" status --porcelain >/dev/null; done"}, env);
  }
};

// Built on first use and shared by the three benchmarks. The second static runs both commands
// once, so whichever benchmark comes first also finds warm caches.
Projects& projects() {
  static Projects p;
  static bool warm = [] {
    p.repos();
    p.loop();
    return true;
  }();
  (void)warm;
  return p;
}

void BM_VlhostRepos(benchmark::State& state) {
  auto& p = projects();
  for (auto _ : state) p.repos();
}

void BM_ShellLoop(benchmark::State& state) {
  auto& p = projects();
  for (auto _ : state) p.loop();
}

// Both in turn; "ratio" is the command's time over the loop's (target <= 0.5).
void BM_ReposOverLoop(benchmark::State& state) {
  auto& p = projects();
  using clock = std::chrono::steady_clock;
  clock::duration cmd{}, loop{};
  for (auto _ : state) {
    auto t0 = clock::now();
    p.repos();
    auto t1 = clock::now();
    p.loop();
    // t1 both ends the command's time and starts the loop's.
    loop += clock::now() - t1;
    cmd += t1 - t0;
  }
  // A ratio of sums over all iterations: 30 ms against 100 ms gives 0.3.
  state.counters["ratio"] = static_cast<double>(cmd.count()) / static_cast<double>(loop.count());
}

}  // namespace

// Wall time, because the work is done in child processes, which this process's CPU time leaves
// out.
BENCHMARK(BM_VlhostRepos)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShellLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReposOverLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

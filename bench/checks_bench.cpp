// audit plus the server checks (slow checks stubbed) with stand-in programs that
// each sleep a fixed time. Target: the whole run within 1.2x of the programs' own
// run times, so vlhost's own work stays small and nothing runs twice.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "checks.h"
#include "process.h"
#include "program_shims.h"
#include "system.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* kSleep = "0.05";

struct Sandbox {
  // Declared before shims, so it is destroyed after them and their directory outlives them.
  vltest::TempDir dir{"vlchecks-bench"};
  std::optional<vltest::ProgramShims> shims;
  Sandbox() {
    std::string home = dir.file("home"), root = dir.file("root");
    std::filesystem::create_directories(home + "/.ssh");
    std::filesystem::create_directories(root + "/etc/ssh");
    std::ofstream(root + "/etc/ssh/sshd_config") << "PasswordAuthentication yes\nPort 22\n";
    std::ofstream(home + "/.ssh/authorized_keys")
        << "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOckC8Qah12/7hw6hsyyg5QvAp1piBgN6ORnRR67+j5y laptop\n";
    shims.emplace(dir.file("bin"));
    auto slow = [](std::string args, std::string out, int status = 0) {
      return vltest::ShimCase(std::move(args), std::move(out), status, kSleep);
    };
    const std::string ssOut = "LISTEN 0 128 0.0.0.0:22 0.0.0.0:* users:((\"sshd\",pid=1,fd=3))\n"
                              "LISTEN 0 128 0.0.0.0:6379 0.0.0.0:* users:((\"redis\",pid=2,fd=3))\n";
    shims->add("ss", {slow("-tlnH", ssOut), slow("-tlnpH", ssOut)});
    shims->add("docker", {slow("ps --format {{.Names}}\t{{.Ports}}", "web\t0.0.0.0:80->80/tcp\n"),
                          slow("inspect --format {{.Name}} {{.HostConfig.Privileged}} web", "/web false\n")});
    // systemctl is-active exits with 3 for a unit that is not running, and these cases return the
    // same status.
    shims->add("systemctl", {slow("is-active fail2ban", "inactive", 3), slow("is-active crowdsec", "inactive", 3),
                             slow("--failed --no-legend --plain", "a.service loaded failed failed A\n"),
                             slow("--user --failed --no-legend --plain", "")});
    shims->add("getent", {slow("group sudo", "sudo:x:27:alice\n")}, slow("", "", 2));
    shims->add("last", {slow("-i -w -n 300", "alice pts/0 203.0.113.5 Mon Dec 14 10:00 still logged in\n")});
    setenv("HOME", home.c_str(), 1);
    // PATH is replaced, not extended, so looking up a name that has no stub does not fall through
    // to the machine's real programs.
    setenv("PATH", shims->dir().c_str(), 1);
    vlhost::setTestRoot(root);
  }
};

void runAll() {
  auto a = vlhost::audit();
  // The callback takes the place of the slow checks and returns an empty list, so they add no time
  // to a round.
  auto m = vlhost::moreChecks(false, [](bool) { return std::vector<vlhost::Check>{}; });
  benchmark::DoNotOptimize(a);
  benchmark::DoNotOptimize(m);
}

// The same program runs, one after the other, started directly.
double programsAlone(const vltest::ProgramShims& shims) {
  std::vector<std::vector<std::string>> calls;
  for (const auto& line : shims.calls()) {
    // "name args..." as logged; the docker template holds a tab, keep it in one word
    auto sp = line.find(' ');
    // A logged call without arguments has no space: name is then the whole line and rest is empty.
    std::string name = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    std::vector<std::string> argv = {shims.dir() + "/" + name};
    if (name == "docker" && rest.rfind("ps ", 0) == 0) {
      argv.insert(argv.end(), {"ps", "--format", "{{.Names}}\t{{.Ports}}"});
    } else if (name == "docker") {
      // The log does not mark where arguments begin and end, and this template holds a space, so
      // splitting would cut it in two. Any docker call other than ps is replayed as this one; a
      // new docker case needs its own branch.
      argv.insert(argv.end(), {"inspect", "--format", "{{.Name}} {{.HostConfig.Privileged}}", "web"});
    } else {
      std::istringstream in(rest);
      std::string w;
      while (in >> w) argv.push_back(w);
    }
    calls.push_back(argv);
  }
  // The argument lists are built before the clock starts, so only the program runs are timed. They
  // run strictly in sequence, which makes the result the sum of their times.
  auto t0 = Clock::now();
  for (const auto& argv : calls) vltest::run(argv);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_AuditAndServerChecks(benchmark::State& state) {
  Sandbox sb;
  runAll();  // creates the baseline, so every round does the same work
  // Drops the first run's log, so that calls() then holds exactly one round with the baseline
  // already in place.
  std::filesystem::remove(sb.shims->dir() + "/.calls");
  runAll();
  // Counted before programsAlone starts the same stubs again, so its replays cannot add to the
  // number.
  size_t perRound = sb.shims->calls().size();
  double alone = programsAlone(*sb.shims);
  double total = 0;
  int rounds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    runAll();
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    ++rounds;
  }
  state.counters["programs_per_round"] = static_cast<double>(perRound);
  // Mean round time over the replay time: rounds averaging 0.55 s against 0.50 s for the programs
  // give 1.1, which meets the target.
  state.counters["ratio_to_programs"] = (total / rounds) / alone;  // target <= 1.2
  vlhost::setTestRoot(std::nullopt);
}
BENCHMARK(BM_AuditAndServerChecks)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// What the benchmarks that move one large file over the test sshd, against the OpenSSH
// client moving the same file, share: the world with the file on both sides, the client's
// shell line, this process's peak resident memory, and the counters of one way.
#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "link/HostLink.h"
#include "process.h"
#include "sshd_bench_world.h"
#include "store/HostStore.h"

namespace benchworld {

// `size` random bytes from `seed`, so nothing on the way can compress them.
inline std::string randomBytes(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 gen(seed);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t v = gen();
    std::memcpy(&bytes[i], &v, 8);
  }
  return bytes;
}

// The application object, the test sshd whose HOME holds the file as "remote.bin", the same
// file on this side as `local`, and an inert store for the benchmark's link.
struct FileWorld : SshdWorld {
  std::unique_ptr<QCoreApplication> app;
  std::string local;
  std::unique_ptr<vl::app::HostStore> store;
  std::shared_ptr<vl::app::HostLink> link;

  // `program` is the application's name (it must outlive it); the file is `size` random bytes
  // from `seed`, saved on this side as `localName`; `fill` adds to the HOME after it.
  void startWithFile(char* program, const std::string& prefix, size_t size, uint64_t seed, const std::string& localName,
                     const std::function<void(const std::string& home)>& fill = {}) {
    static int argc = 1;
    static char* argv[] = {program, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
    const std::string bytes = randomBytes(size, seed);
    start(prefix, [&](const std::string& home) {
      vltest::writeFile(home + "/remote.bin", bytes, 0644);
      if (fill) fill(home);
    });
    local = top->path() + "/" + localName;
    vltest::writeFile(local, bytes, 0644);
    store = inertStore();
  }
};

// The OpenSSH client with its stdout and stdin on files, as a shell would run it.
inline std::string shellLine(const std::vector<std::string>& argv, const std::string& redirect) {
  std::string line;
  for (const std::string& a : argv) {
    std::string quoted = "'";
    for (char ch : a) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    line += quoted + "' ";
  }
  return line + redirect;
}

// The peak resident set since the last reset, in bytes; the reset makes the next peak
// count from the current size.
inline long long peakResident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  return -1;
}
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double elapsedS(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Our and OpenSSH's throughput for a file of `fileBytes` moved in `ours` and `theirs`
// seconds, "ratio" (ours over OpenSSH's), and the peak over the file's size.
inline void reportTransfer(benchmark::State& state, size_t fileBytes, double ours, double theirs, long long peak) {
  const double mib = static_cast<double>(fileBytes) / (1024.0 * 1024.0);
  state.counters["ours_mib_s"] = ours > 0 ? mib / ours : 0;
  state.counters["ssh_mib_s"] = theirs > 0 ? mib / theirs : 0;
  state.counters["ratio"] = ours > 0 ? theirs / ours : 0;
  state.counters["peak_over_file"] = static_cast<double>(peak) / static_cast<double>(fileBytes);
}

}  // namespace benchworld

// Uploads and downloads of 64 MiB through vlhost fs, each beside the plain
// program doing the same job on the same disk:
//   fs put  within 2x the time of  cat > file
//   fs cat  into a pipe          against  cat file into a pipe
#include <benchmark/benchmark.h>

#include "vlhost_fixture.h"

using namespace vlhost_test;

namespace {

const std::string& payload() {
  static const std::string p = [] {
    std::string s(64 * 1024 * 1024, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
  }();
  return p;
}

void BM_FsPut(benchmark::State& st) {
  TempDir t;
  payload();  // made once, outside the timing
  for (auto _ : st) {
    Outcome r = runVlhost({"fs", "put", "-path", t / "upload.bin"}, payload());
    if (r.status != 0) st.SkipWithError(r.out.c_str());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * payload().size()));
}

void BM_CatIntoFile(benchmark::State& st) {
  TempDir t;
  payload();
  for (auto _ : st) {
    // the shell only opens the target; the bytes go through cat alone
    Outcome r = runProgram("/bin/sh", {"-c", "cat > \"$1\"", "sh", t / "upload.bin"}, payload());
    if (r.status != 0) st.SkipWithError(r.err.c_str());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * payload().size()));
}

// Runs a program whose stdout is a pipe that we drain, as sshd drains a stream;
// returns the bytes read.
size_t drain(const std::vector<std::string>& args) {
  std::vector<char*> ap;
  std::vector<std::string> a = args;
  for (auto& s : a) ap.push_back(s.data());
  ap.push_back(nullptr);
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  pid_t pid;
  int rc = posix_spawnp(&pid, ap[0], &fa, nullptr, ap.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  size_t total = 0;
  if (rc == 0) {
    static std::vector<char> buf(1 << 20);
    ssize_t n;
    while ((n = read(p[0], buf.data(), buf.size())) > 0) total += static_cast<size_t>(n);
    int st;
    waitpid(pid, &st, 0);
  }
  close(p[0]);
  return total;
}

void BM_FsCat(benchmark::State& st) {
  TempDir t;
  writeText(t / "download.bin", payload());
  for (auto _ : st) {
    if (drain({VLHOST_BIN, "fs", "cat", "-path", t / "download.bin"}) != payload().size())
      st.SkipWithError("fs cat failed");
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * payload().size()));
}

void BM_CatFile(benchmark::State& st) {
  TempDir t;
  writeText(t / "download.bin", payload());
  for (auto _ : st) {
    if (drain({"cat", t / "download.bin"}) != payload().size()) st.SkipWithError("cat failed");
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * payload().size()));
}

}  // namespace

BENCHMARK(BM_FsPut)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FsCat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cold start of `vlhost version` (the shipped, static program) against a static C
// program that prints one line. Target: vlhost within 2x of the C program.
// bench/vlhost_start.sh measures the same with hyperfine.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
void runOnce(const char* bin, const char* arg) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(bin), const_cast<char*>(arg), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, bin, &fa, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&fa);
}

void BM_StaticCPrintLine(benchmark::State& state) {
  for (auto _ : state) runOnce(PRINT_LINE_BIN, nullptr);
}
void BM_VlhostVersion(benchmark::State& state) {
  for (auto _ : state) runOnce(VLHOST_SHIPPED, "version");
}
}  // namespace

BENCHMARK(BM_StaticCPrintLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VlhostVersion)->Unit(benchmark::kMicrosecond);

// runLocalCommand of `true` with the search path cached, beside a bare posix_spawn of
// "/bin/sh -c true" with pipes read to end of file. Target: within 1.5x of the bare spawn.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bridge/LocalCommand.h"

extern char** environ;

namespace {

void BM_RunLocalCommandTrue(benchmark::State& state) {
  vl::app::runLocalCommand(QStringLiteral("true"), std::nullopt, 30000);  // fills the search-path cache
  for (auto _ : state) {
    vl::app::ExecResult r = vl::app::runLocalCommand(QStringLiteral("true"), std::nullopt, 30000);
    benchmark::DoNotOptimize(r.exitCode);
  }
}
BENCHMARK(BM_RunLocalCommandTrue)->Unit(benchmark::kMicrosecond);

void BM_PosixSpawnShTrue(benchmark::State& state) {
  for (auto _ : state) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) state.SkipWithError("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("true"), nullptr};
    pid_t pid;
    posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    char buf[4096];
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      poll(fds, 2, -1);
      for (pollfd& p : fds)
        if (p.fd >= 0 && p.revents && read(p.fd, buf, sizeof buf) <= 0) {
          close(p.fd);
          p.fd = -1;
          --open;
        }
    }
    int st;
    waitpid(pid, &st, 0);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_PosixSpawnShTrue)->Unit(benchmark::kMicrosecond);

}  // namespace

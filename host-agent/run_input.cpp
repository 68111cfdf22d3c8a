// A program fed with bytes on stdin, its stdout and stderr collected together.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "programs.h"
#include "text.h"

extern char** environ;

namespace vlhost {

RunResult runWithInput(const std::string& program, const std::vector<std::string>& args, std::string_view input) {
  RunResult r;
  int in[2], outp[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    r.error = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  if (pipe2(outp, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    r.error = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 2);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  std::string path = programPath(program);
  int rc = path.empty() ? ENOENT : posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(outp[1]);
  if (rc != 0) {
    close(in[1]);
    close(outp[0]);
    r.error = "exec: " + quote(program) + ": " + std::strerror(rc);
    return r;
  }
  std::thread feeder([fd = in[1], input] {
    // a reader that goes away must not kill us: EPIPE instead of SIGPIPE here
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    size_t off = 0;
    while (off < input.size()) {
      ssize_t w = ::write(fd, input.data() + off, input.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    close(fd);
  });
  char buf[8192];
  ssize_t n;
  while ((n = read(outp[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    r.output.append(buf, static_cast<size_t>(n));
  }
  close(outp[0]);
  feeder.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.output = trim(sanitizeUTF8(r.output));
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
    if (r.exitCode != 0) r.error = "exit status " + std::to_string(r.exitCode);
  } else {
    r.error = "signal: " + std::string(strsignal(WTERMSIG(status)));
  }
  return r;
}

}  // namespace vlhost

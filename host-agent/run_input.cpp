// A program fed with bytes on stdin, its stdout and stderr collected together.
#include <sys/wait.h>

#include <cstring>

#include "programs.h"
#include "text.h"
#include "vlproc/child.h"
#include "vlproc/run.h"

namespace vlhost {

RunResult runWithInput(const std::string& program, const std::vector<std::string>& args, std::string_view input) {
  RunResult r;
  vl::proc::Spec spec;
  spec.path = programPath(program);
  spec.argv = {program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = vl::proc::Spec::Stream::pipe;
  spec.out = vl::proc::Spec::Stream::pipe;
  spec.err = vl::proc::Spec::Stream::sameAsOut;
  vl::proc::RunResult run;
  try {
    if (spec.path.empty()) throw vl::proc::LaunchError(ENOENT, "launch");
    vl::proc::Child child = vl::proc::Child::launch(spec);
    run = vl::proc::runBounded(child, input, {});  // no limit: sudo -n never waits for a person
  } catch (const vl::proc::LaunchError& e) {
    if (e.step() == vl::proc::LaunchError::Step::pipe) r.error = std::string("pipe: ") + std::strerror(e.code().value());
    else r.error = "exec: " + quote(program) + ": " + std::strerror(e.code().value());
    return r;
  }
  r.output = trim(sanitizeUTF8(run.out));
  const int status = run.status;
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
    if (r.exitCode != 0) r.error = "exit status " + std::to_string(r.exitCode);
  } else {
    r.error = "signal: " + std::string(strsignal(WTERMSIG(status)));
  }
  return r;
}

}  // namespace vlhost

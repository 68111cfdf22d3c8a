#include "bridge/LocalCommand.h"

#include "bridge/LocalEnv.h"
#include "bridge/VLError.h"

namespace vl::app {
namespace {

std::vector<std::string> toStd(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(list.size()));
  for (const QString& s : list) out.push_back(s.toStdString());
  return out;
}

}  // namespace

ChildSpec localShellProcess(const QString& command) {
  ChildSpec spec;
  spec.path = "/bin/sh";
  spec.argv = {"sh", "-c", command.toStdString()};
  spec.env = toStd(environmentList(shellEnvironment(false)));
  spec.cwd = homeFolder().toStdString();
  return spec;
}

ExecResult runLocalCommand(const QString& command, const std::optional<QByteArray>& stdinData, int32_t timeoutMs) {
  ChildSpec spec = localShellProcess(command);
  spec.in = stdinData ? ChildSpec::Stream::pipe : ChildSpec::Stream::nullDevice;
  ChildProcess child = ChildProcess::launch(spec);
  const std::chrono::milliseconds limit(timeoutMs > 0 ? timeoutMs : 30000);
  BoundedRun run = runBounded(child, stdinData.value_or(QByteArray()), limit);
  if (run.timedOut) throw VLError::failed(QStringLiteral("timeout"), QStringLiteral("The command took too long."));
  return ExecResult{decodeChildText(run.out), decodeChildText(run.err), terminationCode(run.status)};
}

}  // namespace vl::app

#include "bridge/ChildProcess.h"

namespace vl::app {

QString decodeChildText(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

BoundedRun runBounded(ChildProcess& child, const QByteArray& input, std::chrono::milliseconds limit) {
  vl::proc::RunLimits limits;
  limits.limit = limit;
  limits.killGrace = kKillGrace;
  vl::proc::RunResult r =
      vl::proc::runBounded(child, std::string_view(input.constData(), static_cast<size_t>(input.size())), limits);
  BoundedRun run;
  run.out = QByteArray::fromStdString(r.out);
  run.err = QByteArray::fromStdString(r.err);
  run.status = r.status;
  run.timedOut = r.timedOut;
  return run;
}

}  // namespace vl::app

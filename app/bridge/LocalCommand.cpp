#include "bridge/LocalCommand.h"

#include "bridge/VLError.h"

namespace vl::app {

// The local command runner is not part of this library yet; until it is, local commands
// fail clearly instead of pretending to run.
ExecResult runLocalCommand(const QString&, const std::optional<QByteArray>&, int32_t) {
  throw VLError::failed(QStringLiteral("local_unavailable"),
                        QStringLiteral("Running commands on this computer is not available in this build."));
}

}  // namespace vl::app

#include "bridge/Tailnet.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include "bridge/CoreQueue.h"
#include "bridge/VLError.h"
#include "bridge/Wire.h"
#include "vl_core.h"

namespace vl::app::Tailnet {

QString stateDirectory() {
  const QString dir =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Velmora/tailnet");
  // A folder that cannot be made is left for the node to report. It will hold the node's
  // keys, so it is private, also when it was made before. Linux has no backup-exclusion
  // mark to set.
  QDir().mkpath(dir);
  ::chmod(QFile::encodeName(dir).constData(), 0700);
  return dir;
}

QCoro::Task<void> start(Config config) {
  auto body = [config] {
    SecretText json = jsonRequest(config);
    char* reply = vl_tailnet_start(json.c_str());
    json.wipe();
    decodeEnvelope(reply);
  };
  co_await offMain(std::move(body));
}

QCoro::Task<TailnetStatus> status() {
  auto body = []() -> TailnetStatus {
    Envelope e = decodeEnvelope(vl_tailnet_status());
    if (!e.status) throw badReply();
    return std::move(*e.status);
  };
  co_return co_await offMain(std::move(body));
}

}  // namespace vl::app::Tailnet

#include "bridge/CoreVersion.h"

#include "vl_core.h"

namespace vl::app {

QString coreVersion() {
  char* text = vl_version();
  const QString version = text ? QString::fromUtf8(text).trimmed() : QString();
  vl_free(text);
  return version;
}

}  // namespace vl::app

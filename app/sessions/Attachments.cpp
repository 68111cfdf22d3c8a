#include "sessions/Attachments.h"

namespace vl::app {

QString appendAttachmentList(const QString& text, const QStringList& paths) {
  if (paths.isEmpty()) return text;
  QString out = text + QStringLiteral("\n\nAttached files (read them from these paths):");
  for (const QString& p : paths) out += QStringLiteral("\n- ") + p;
  return out;
}

}  // namespace vl::app

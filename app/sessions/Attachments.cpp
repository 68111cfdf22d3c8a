#include "sessions/Attachments.h"

namespace vl::app {

namespace {
const QString kMarker = QStringLiteral("\n\nAttached files (read them from these paths):");
}  // namespace

QString appendAttachmentList(const QString& text, const QStringList& paths) {
  if (paths.isEmpty()) return text;
  QString out = text + kMarker;
  for (const QString& p : paths) out += QStringLiteral("\n- ") + p;
  return out;
}

AttachmentSplit splitAttachments(const QString& message) {
  const qsizetype at = message.indexOf(kMarker);
  if (at < 0) return {message, {}};
  AttachmentSplit out{message.left(at), {}};
  const QStringList lines = message.mid(at + kMarker.size()).split(u'\n', Qt::SkipEmptyParts);
  for (QString line : lines) {
    if (line.startsWith(QStringLiteral("- "))) line.remove(0, 2);
    while (line.endsWith(u'/')) line.chop(1);
    const QString component = line.mid(line.lastIndexOf(u'/') + 1);
    // date "-" time "-" name: two splits at most, so a "-" inside the name stays; an empty
    // piece is dropped and uses up no split
    QStringList pieces;
    qsizetype from = 0;
    while (pieces.size() < 2) {
      const qsizetype dash = component.indexOf(u'-', from);
      if (dash < 0) break;
      if (dash > from) pieces << component.mid(from, dash - from);
      from = dash + 1;
    }
    if (from < component.size()) pieces << component.mid(from);
    out.names << (pieces.size() == 3 ? pieces[2] : component);
  }
  return out;
}

}  // namespace vl::app

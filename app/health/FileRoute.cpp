#include "health/FileRoute.h"

namespace vl::app {

QString joinPath(const QString& folder, const QString& name) {
  qsizetype end = folder.size();
  while (end > 0 && folder[end - 1] == QLatin1Char('/')) --end;
  qsizetype start = 0;
  while (start < name.size() && name[start] == QLatin1Char('/')) ++start;
  return folder.left(end) + QLatin1Char('/') + name.mid(start);
}

QString oneLine(const QString& name) {
  QString out = name;
  for (QChar& c : out) {
    const QChar::Category k = c.category();
    if (k == QChar::Other_Control || k == QChar::Separator_Line || k == QChar::Separator_Paragraph) c = QLatin1Char(' ');
  }
  return out;
}

}  // namespace vl::app

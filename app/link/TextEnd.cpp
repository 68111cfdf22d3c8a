#include "link/TextEnd.h"

#include <QTextBoundaryFinder>

namespace vl::app {

QString lastCharacters(const QString& s, int n) {
  QTextBoundaryFinder bounds(QTextBoundaryFinder::Grapheme, s);
  bounds.toEnd();
  qsizetype at = s.size();
  for (int i = 0; i < n; ++i) {
    const qsizetype prev = bounds.toPreviousBoundary();
    if (prev < 0) return s;
    at = prev;
  }
  return s.mid(at);
}

}  // namespace vl::app

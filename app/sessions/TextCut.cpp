#include "sessions/TextCut.h"

#include <algorithm>

namespace vl::app {

qsizetype characterCut(QStringView text, qsizetype count) {
  const qsizetype size = text.size();
  if (count <= 0) return size > 0 ? 0 : -1;
  // Whether a boundary falls at p depends only on the text before p and the code point at p, so
  // boundaries found before the end of a leading window are final; the window's own end
  // is not, unless it is the text's end. The window grows until it holds enough.
  qsizetype window = std::min(size, std::max<qsizetype>(64, count * 4 + 16));
  for (;;) {
    // a window that ends inside a surrogate pair would read its first half as a character
    if (window < size && text[window - 1].isHighSurrogate()) ++window;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), window);
    qsizetype seen = 0;
    for (qsizetype p = finder.toNextBoundary(); p != -1; p = finder.toNextBoundary()) {
      if (p >= window && window < size) break;
      if (p == 0) continue;
      if (++seen == count) return p < size ? p : -1;
    }
    if (window == size) return -1;
    window = std::min(size, window * 2);
  }
}

QString shortenedTo(const QString& text, qsizetype count) {
  const qsizetype cut = characterCut(text, count);
  if (cut < 0) return text;
  return text.left(cut) + QStringLiteral("\u2026");
}

QString cutBlanksAndTabs(const QString& text) {
  const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  qsizetype from = 0;
  qsizetype to = text.size();
  while (from < to && blank(text[from])) ++from;
  while (to > from && blank(text[to - 1])) --to;
  return text.sliced(from, to - from);
}

}  // namespace vl::app

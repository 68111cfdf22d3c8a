// Counting and cutting text by user-perceived characters (grapheme clusters), so that no
// cut falls inside an emoji sequence, a letter with its combining marks or a surrogate pair.
#pragma once

#include <QString>
#include <QStringView>

namespace vl::app {

// The position (in UTF-16 units) just after the first `count` characters of `text`, or -1
// when the text has no more than `count` characters. Reads only as much of the text as it
// needs.
qsizetype characterCut(QStringView text, qsizetype count);

// `text` when it has at most `count` characters, else its first `count` characters
// followed by "…".
QString shortenedTo(const QString& text, qsizetype count);

// `text` without the blanks and tabs at either end; line breaks stay.
QString cutBlanksAndTabs(const QString& text);

// Calls f(QStringView) for each character of `text`, in order.
template <typename F>
void forEachCharacter(QStringView text, F&& f);

}  // namespace vl::app

#include <QTextBoundaryFinder>

template <typename F>
void vl::app::forEachCharacter(QStringView text, F&& f) {
  if (text.isEmpty()) return;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
  qsizetype from = 0;
  for (qsizetype to = finder.toNextBoundary(); to != -1; to = finder.toNextBoundary()) {
    if (to > from) f(text.sliced(from, to - from));
    from = to;
  }
}

/*
 * Sorts the lines of a diff by their first character, then counts them or lists them, for C++ and
 * for QML.
 */
#include "chat/DiffText.h"

#include <QVariantMap>

namespace vl::app {

namespace DiffLines {

// Only the first character decides, so "+++" counts as added and an empty line is context.
Kind kindOf(QStringView line) {
  if (line.startsWith(u'+')) return Kind::added;
  if (line.startsWith(u'-')) return Kind::removed;
  return Kind::context;
}

Counts counts(const QString& diff) {
  Counts c;
  // Skipping empty lines cannot change the counts, as context is not counted.
  for (QStringView line : QStringView(diff).split(u'\n', Qt::SkipEmptyParts)) {
    const Kind k = kindOf(line);
    c.added += k == Kind::added ? 1 : 0;
    c.removed += k == Kind::removed ? 1 : 0;
  }
  return c;
}

QList<Line> lines(const QString& diff) {
  QList<Line> out;
  // "+a\n\n-b" gives three lines: added, context, removed. The leading sign stays in the text.
  for (QStringView line : QStringView(diff).split(u'\n')) out.append(Line{line.toString(), kindOf(line)});
  return out;
}

}  // namespace DiffLines

QVariantList DiffText::lines(const QString& diff) const {
  QVariantList out;
  for (const DiffLines::Line& l : DiffLines::lines(diff)) {
    const char* kind = l.kind == DiffLines::Kind::added     ? "added"
                       : l.kind == DiffLines::Kind::removed ? "removed"
                                                            : "context";
    out.append(QVariantMap{{QStringLiteral("text"), l.text}, {QStringLiteral("kind"), QString::fromLatin1(kind)}});
  }
  return out;
}

}  // namespace vl::app

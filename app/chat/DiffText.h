// The diff text of an edit as the chat shows it: a line is added when it starts with "+",
// removed when it starts with "-" (U+002D), and context otherwise. `counts` skips empty
// lines; `lines` keeps them, so an empty text is one empty line and a text ending in "\n"
// ends with one.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace vl::app {

namespace DiffLines {

enum class Kind { context, added, removed };

struct Counts {
  int added = 0;
  int removed = 0;
  bool operator==(const Counts&) const = default;
};

struct Line {
  QString text;
  Kind kind = Kind::context;
  bool operator==(const Line&) const = default;
};

Kind kindOf(QStringView line);
Counts counts(const QString& diff);
QList<Line> lines(const QString& diff);

}  // namespace DiffLines

// The same for QML.
class DiffText : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE int added(const QString& diff) const { return DiffLines::counts(diff).added; }
  Q_INVOKABLE int removed(const QString& diff) const { return DiffLines::counts(diff).removed; }
  // One {text, kind} per line, kind "added", "removed" or "context".
  Q_INVOKABLE QVariantList lines(const QString& diff) const;
};

}  // namespace vl::app

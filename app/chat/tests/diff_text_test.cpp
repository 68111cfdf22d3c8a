// An edit's diff as the chat shows it: the counts skip empty lines, the rows keep them.
#include <gtest/gtest.h>

#include <QString>

#include <vector>

#include "chat/DiffText.h"

using namespace vl::app;
using namespace vl::app::DiffLines;

namespace {

// Checks that a diff line is classed by its first character alone, first through the free
// functions on literal diffs, then through the DiffText object, which hands the same results over
// as variants and plain numbers.
TEST(DiffLines, Counts) {
  struct Case {
    QString diff;
    // Added comes first, then removed: "-a\n+b\n+c" gives {2, 1}.
    Counts counts;
  };
  QString cut;
  for (int i = 0; i < 150; ++i) cut += QStringLiteral("-old\n+new\n");
  // The closing line starts with an ellipsis, so it is context and its 12 is not added to the 150
  // of each kind.
  cut += QStringLiteral("\u2026 12 more lines");
  const std::vector<Case> cases = {
      {QStringLiteral("-a\n+b\n+c"), {2, 1}},
      {QStringLiteral("+a\n+b"), {2, 0}},
      {QStringLiteral("a\nb"), {0, 0}},
      {QString(), {0, 0}},
      {QStringLiteral("\n"), {0, 0}},
      {QStringLiteral("++a\n--b\n---c"), {1, 2}},
      // the ellipsis between edits, an empty line and a minus sign are context
      {QStringLiteral("-a\n\u2026\n+b\n\n\u2212c\n -d"), {1, 1}},
      {cut, {150, 150}},
      {QStringLiteral("+") + QString(10000, u'x') + QStringLiteral("\n-y"), {1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(counts(c.diff), c.counts) << c.diff.left(40).toStdString();
}

TEST(DiffLines, RowsKeepEmptyLines) {
  EXPECT_EQ(lines(QString()), (QList<Line>{{QString(), Kind::context}}));
  EXPECT_EQ(lines(QStringLiteral("\n")), (QList<Line>{{QString(), Kind::context}, {QString(), Kind::context}}));
  // A newline separates rows rather than ending them, so the three newlines here give four rows,
  // the last one empty.
  EXPECT_EQ(lines(QStringLiteral("-a\n\n+b\n")),
            (QList<Line>{{QStringLiteral("-a"), Kind::removed},
                         {QString(), Kind::context},
                         {QStringLiteral("+b"), Kind::added},
                         {QString(), Kind::context}}));
  DiffText forQml;
  const QVariantList rows = forQml.lines(QStringLiteral("+x\ny"));
  // Stops the test on a wrong size, since the indexing below would run past the list.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].toMap().value(QStringLiteral("kind")), QStringLiteral("added"));
  EXPECT_EQ(rows[1].toMap().value(QStringLiteral("text")), QStringLiteral("y"));
  EXPECT_EQ(forQml.added(QStringLiteral("+a\n-b\n-c")), 1);
  EXPECT_EQ(forQml.removed(QStringLiteral("+a\n-b\n-c")), 2);
}

}  // namespace

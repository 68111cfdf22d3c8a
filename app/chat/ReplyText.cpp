#include "chat/ReplyText.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <array>
#include <vector>

#include "chat/StyleColors.h"

namespace vl::app::ReplyText {

namespace {

struct Pass {
  Token token;
  QRegularExpression pattern;
  bool keywordsOnly;
};

// The four passes in their order, compiled (and JIT-compiled) once per process; a static's
// initialisation is thread-safe. A pattern that does not compile leaves its pass out.
const std::vector<Pass>& passes() {
  static const std::vector<Pass> all = [] {
    const std::array<Pass, 4> wanted{{
        {Token::Number, QRegularExpression(QStringLiteral(R"re(\b\d+(?:\.\d+)?\b)re")), false},
        {Token::Keyword, QRegularExpression(QStringLiteral(R"re(\b[A-Za-z_]+\b)re")), true},
        {Token::String, QRegularExpression(stringPattern()), false},
        {Token::Comment, QRegularExpression(QStringLiteral(R"re((?://|#)[^\n]*)re")), false},
    }};
    std::vector<Pass> out;
    for (const Pass& p : wanted) {
      if (!p.pattern.isValid()) continue;
      p.pattern.optimize();
      out.push_back(p);
    }
    return out;
  }();
  return all;
}

// Looked up by views of the matches, so the keyword pass copies no word out of the code; the
// views point into a list that lives as long as the set.
const QSet<QStringView>& keywords() {
  static const QStringList storage = [] {
    QStringList list;
    for (const char* w :
         {"func",   "let",    "var",      "if",      "else",  "for",     "while",     "return", "import",  "struct",
          "class",  "enum",   "case",     "switch",  "guard", "in",      "def",       "from",   "as",      "with",
          "try",    "catch",  "except",   "finally", "const", "function", "async",    "await",  "export",  "default",
          "new",    "this",   "self",     "true",    "false", "nil",     "null",      "None",   "True",    "False",
          "package", "type",  "interface", "go",     "defer", "range",   "public",    "private", "static", "void",
          "int",    "string", "bool",     "fn",      "mut",   "impl",    "pub",       "use",    "echo",    "then",
          "fi",     "do",     "done",     "elif",    "esac",  "local",   "sudo"})
      list.append(QString::fromLatin1(w));
    return list;
  }();
  static const QSet<QStringView> words = [] {
    QSet<QStringView> set;
    for (const QString& w : storage) set.insert(QStringView(w));
    return set;
  }();
  return words;
}

// Whether `code` has fewer than kHighlightLimit user-perceived characters; counting stops at
// the limit.
bool withinLimit(const QString& code) {
  if (code.size() < kHighlightLimit) return true;  // fewer code units, fewer characters
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, code);
  int count = 0;
  while (graphemes.toNextBoundary() != -1)
    if (++count >= kHighlightLimit) return false;
  return true;
}

}  // namespace

QString givenStringPattern() {
  return QStringLiteral(R"re("(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'|`[^`\n]*`)re");
}

QString stringPattern() {
  return QStringLiteral(R"re("(?:\\.|[^"\\\n])*+"|'(?:\\.|[^'\\\n])*+'|`[^`\n]*+`)re");
}

QColor colour(Token token) {
  switch (token) {
    case Token::Number: return StyleColors::named(QStringLiteral("orange"));
    case Token::Keyword: return StyleColors::named(QStringLiteral("pink"));
    case Token::String: return StyleColors::named(QStringLiteral("green"));
    case Token::Comment: return StyleColors::named(QStringLiteral("gray"));
  }
  return {};
}

QList<Coloured> highlight(const QString& code) {
  if (code.isEmpty() || !withinLimit(code)) return {};
  // the token of each code unit, -1 for none; later passes write over earlier ones
  std::vector<signed char> at(std::size_t(code.size()), -1);
  for (const Pass& pass : passes()) {
    for (auto it = pass.pattern.globalMatch(code); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      if (m.capturedLength() == 0) continue;
      if (pass.keywordsOnly && !keywords().contains(m.capturedView())) continue;
      std::fill(at.begin() + m.capturedStart(), at.begin() + m.capturedEnd(), static_cast<signed char>(pass.token));
    }
  }
  QList<Coloured> runs;
  for (qsizetype i = 0; i < code.size();) {
    const signed char t = at[std::size_t(i)];
    qsizetype end = i + 1;
    while (end < code.size() && at[std::size_t(end)] == t) ++end;
    if (t >= 0) runs.push_back({i, end - i, static_cast<Token>(t)});
    i = end;
  }
  return runs;
}

void apply(QTextDocument& document, const QList<Coloured>& runs) {
  // one format per token kind rather than one per run
  std::array<QTextCharFormat, 4> formats;
  for (std::size_t i = 0; i < formats.size(); ++i) formats[i].setForeground(colour(static_cast<Token>(i)));
  // the document's characters, without the closing paragraph separator
  const qsizetype size = document.characterCount() - 1;
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  for (const Coloured& run : runs) {
    if (run.start < 0 || run.length <= 0 || run.start + run.length > size) continue;
    cursor.setPosition(int(run.start));
    cursor.setPosition(int(run.start + run.length), QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(formats[std::size_t(run.token)]);
  }
  cursor.endEditBlock();
}

void applyHighlight(QTextDocument& document) { apply(document, highlight(document.toPlainText())); }

}  // namespace vl::app::ReplyText

#include "chat/ReplyText.h"

#include <QFont>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "chat/StyleColors.h"

namespace vl::app::ReplyText {

namespace {

// The string and comment passes, in their order, compiled (and JIT-compiled) once per
// process; a static's initialisation is thread-safe. A pattern that does not compile leaves
// its pass out.
struct Pass {
  Token token;
  QRegularExpression pattern;
};

const std::vector<Pass>& patternPasses() {
  static const std::vector<Pass> all = [] {
    const std::array<Pass, 2> wanted{{
        {Token::String, QRegularExpression(stringPattern())},
        {Token::Comment, QRegularExpression(QStringLiteral(R"re((?://|#)[^\n]*)re"))},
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

// A word character of "\b": ASCII letters, digits and "_" only, as the regular-expression
// engine has it without Unicode properties.
bool wordUnit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

bool digitUnit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The number and keyword passes, their patterns written out over the words of the code (runs
// of word characters, so each starts and ends at a boundary). Number, "\b\d+(?:\.\d+)?\b": a
// word of digits only, with the digits after a "." when they too end a word. Keyword,
// "\b[A-Za-z_]+\b": a word of letters and "_" only, counted when it is in the set. The two
// never overlap. Most words of code are neither, so scanning them here spares the engine a
// match object per word; strings and comments, far fewer, keep their patterns.
template <class Mark>
void wordPasses(QStringView code, Mark mark) {
  static const qsizetype longest = [] {
    qsizetype most = 0;
    for (QStringView w : keywords()) most = std::max(most, w.size());
    return most;
  }();
  const qsizetype n = code.size();
  const auto word = [&](qsizetype at) { return at < n && wordUnit(code[at].unicode()); };
  const auto digit = [&](qsizetype at) { return at < n && digitUnit(code[at].unicode()); };
  for (qsizetype i = 0; i < n;) {
    if (!word(i)) {
      ++i;
      continue;
    }
    qsizetype end = i;
    bool digits = true, letters = true;
    for (; word(end); ++end) {
      if (digitUnit(code[end].unicode())) letters = false;
      else digits = false;
    }
    if (digits) {
      // a fraction counts only when it ends a word; else the number ends before the "."
      if (end + 1 < n && code[end] == u'.' && digit(end + 1)) {
        qsizetype fraction = end + 1;
        while (digit(fraction)) ++fraction;
        if (!word(fraction)) end = fraction;
      }
      mark(Token::Number, i, end);
    } else if (letters && end - i <= longest && keywords().contains(code.sliced(i, end - i))) {
      mark(Token::Keyword, i, end);
    }
    i = end;
  }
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

QString givenNumberPattern() { return QStringLiteral(R"re(\b\d+(?:\.\d+)?\b)re"); }
QString givenKeywordPattern() { return QStringLiteral(R"re(\b[A-Za-z_]+\b)re"); }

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
  // The engine matches nothing in text that is not valid UTF-16 (a lone surrogate): such code
  // stays uncoloured, also by the passes that do not go through the engine.
  if (!QStringView(code).isValidUtf16()) return {};
  // the token of each code unit, -1 for none; later passes write over earlier ones
  std::vector<signed char> at(std::size_t(code.size()), -1);
  const auto mark = [&](Token token, qsizetype start, qsizetype end) {
    std::fill(at.begin() + start, at.begin() + end, static_cast<signed char>(token));
  };
  wordPasses(code, mark);
  for (const Pass& pass : patternPasses()) {
    for (auto it = pass.pattern.globalMatch(code); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      if (m.capturedLength() == 0) continue;
      mark(pass.token, m.capturedStart(), m.capturedEnd());
    }
  }
  QList<Coloured> runs;
  runs.reserve(code.size() / 8);
  for (qsizetype i = 0; i < code.size();) {
    const signed char t = at[std::size_t(i)];
    qsizetype end = i + 1;
    while (end < code.size() && at[std::size_t(end)] == t) ++end;
    if (t >= 0) runs.push_back({i, end - i, static_cast<Token>(t)});
    i = end;
  }
  return runs;
}

namespace {

// Whether every code unit of `text` is ASCII.
bool ascii(QStringView text) {
  for (QChar c : text)
    if (c.unicode() >= 0x80) return false;
  return true;
}

// The character format of all of `document`'s text, if it has only one.
std::optional<QTextCharFormat> singleFormat(const QTextDocument& document) {
  std::optional<QTextCharFormat> format;
  int index = -1;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (index == -1) {
        index = fragment.charFormatIndex();
        format = fragment.charFormat();
      } else if (fragment.charFormatIndex() != index) {
        return std::nullopt;
      }
    }
  return format ? format : QTextCharFormat();
}

// Lays `runs` of `text` (the document's own text) onto `document` as foreground colours.
void applyTo(QTextDocument& document, const QString& text, const QList<Coloured>& runs) {
  if (runs.isEmpty()) return;
  // the document's characters, without the closing paragraph separator
  const qsizetype size = document.characterCount() - 1;
  // Every format run is shaped on its own, so colouring multiplies the shaping calls of a
  // layout. ASCII in a code font needs no OpenType shaping (no script requires it there),
  // so such code is laid out without it; anything else (emoji sequences, combining marks,
  // right-to-left text) keeps full shaping.
  const bool unshaped = ascii(text);
  // Plain text has one character format throughout: each run then gets that format with its
  // colour outright, rather than merged fragment by fragment.
  const std::optional<QTextCharFormat> single = singleFormat(document);
  std::array<QTextCharFormat, 4> formats;  // one format per token kind rather than one per run
  for (std::size_t i = 0; i < formats.size(); ++i) {
    formats[i] = single.value_or(QTextCharFormat());
    formats[i].setForeground(colour(static_cast<Token>(i)));
    if (unshaped) formats[i].setFontStyleStrategy(QFont::PreferNoShaping);
  }
  // nothing here is for undoing: a coloured document is rebuilt, not edited back
  const bool undo = document.isUndoRedoEnabled();
  document.setUndoRedoEnabled(false);
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  if (unshaped) {
    cursor.select(QTextCursor::Document);
    // one format throughout: set outright, which is cheaper than a merge fragment by fragment
    QTextCharFormat whole = single.value_or(QTextCharFormat());
    whole.setFontStyleStrategy(QFont::PreferNoShaping);
    if (single) cursor.setCharFormat(whole);
    else cursor.mergeCharFormat(whole);
  }
  for (const Coloured& run : runs) {
    if (run.start < 0 || run.length <= 0 || run.start + run.length > size) continue;
    cursor.setPosition(int(run.start));
    cursor.setPosition(int(run.start + run.length), QTextCursor::KeepAnchor);
    if (single)
      cursor.setCharFormat(formats[std::size_t(run.token)]);
    else
      cursor.mergeCharFormat(formats[std::size_t(run.token)]);
  }
  cursor.endEditBlock();
  document.setUndoRedoEnabled(undo);
}

}  // namespace

void apply(QTextDocument& document, const QList<Coloured>& runs) { applyTo(document, document.toPlainText(), runs); }

void applyHighlight(QTextDocument& document) {
  const QString text = document.toPlainText();
  applyTo(document, text, highlight(text));
}

}  // namespace vl::app::ReplyText

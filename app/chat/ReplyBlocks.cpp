// The block parser and the spacing between blocks.
#include <QChar>
#include <QStringView>

#include <algorithm>

#include "chat/ReplyText.h"

namespace vl::app::ReplyText {

namespace {

// Only space and tab count, so other whitespace, such as a no-break space, stays part of the line.
bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// `line` without spaces and tabs at both ends.
QStringView trimmedOf(QStringView line) {
  qsizetype start = 0;
  qsizetype end = line.size();
  while (start < end && isBlank(line[start])) ++start;
  while (end > start && isBlank(line[end - 1])) --end;
  return line.sliced(start, end - start);
}

// A rule: without its spaces, at least 3 of one of "-", "*", "_" and nothing else.
bool isRule(QStringView trimmed) {
  // "- - -" gives a count of 3 and is a rule, "--" is too short, and "-*-" fails at its second
  // mark. A tab between the marks fails too, as only spaces are skipped.
  QChar mark;
  int count = 0;
  for (QChar c : trimmed) {
    if (c == u' ') continue;
    if (count == 0) {
      if (c != u'-' && c != u'*' && c != u'_') return false;
      mark = c;
    } else if (c != mark) {
      return false;
    }
    ++count;
  }
  return count >= 3;
}

// The length in code units of the run of 1 to 3 number characters (Unicode's numeric
// categories) at the start of `s`; 0 when there is none or it is longer.
qsizetype numberRun(QStringView s) {
  qsizetype at = 0;
  int count = 0;
  while (at < s.size()) {
    char32_t c = s[at].unicode();
    qsizetype units = 1;
    // A number character outside the basic plane takes two code units but adds one to `count`, so
    // the result can be up to 6 although the limit is 3 characters.
    if (QChar::isHighSurrogate(c) && at + 1 < s.size() && s[at + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(s[at], s[at + 1]);
      units = 2;
    }
    if (!QChar::isNumber(c)) break;
    // A fourth number character refuses the whole run, so "2024. x" stays a paragraph while "999.
    // x" is an item.
    if (++count > 3) return 0;
    at += units;
  }
  return at;
}

// Takes lines in order, without their line ends, and then one finish(). The first matching check
// in line() wins, so their order is part of the syntax: "* * *" must be tested as a rule before it
// can pass as a bullet. At most one of the open code block, the table and the paragraph holds
// lines at a time, because starting one flushes the others.
class Parser {
 public:
  void line(QStringView line) {
    const QStringView trimmed = trimmedOf(line);
    // 1. fence
    if (trimmed.startsWith(u"```")) {
      // The trimmed line is tested, so an indented fence counts too. Whatever follows the
      // backticks is dropped, on the opening and on the closing line.
      if (!codeOpen_) {
        flushParagraph();
        flushTable();
        codeOpen_ = true;
        codeLines_ = 0;
        code_.clear();
      } else {
        closeCode();
      }
      return;
    }
    // 2. inside a code block
    if (codeOpen_) {
      // The line count, not an empty `code_`, decides on the separator, so a blank first line
      // survives: "" and then "a" give "\na".
      if (codeLines_++ > 0) code_ += u'\n';
      code_ += line;
      return;
    }
    // 3. table row
    if (trimmed.size() >= 2 && trimmed.startsWith(u'|') && trimmed.endsWith(u'|')) {
      flushParagraph();
      // Rows keep their pipes and are joined into one text, which flushTable() later pushes as a
      // code block.
      if (tableRows_++ > 0) table_ += u'\n';
      table_ += trimmed;
      return;
    }
    // 4.
    flushTable();
    // 5. blank line
    if (trimmed.isEmpty()) {
      flushParagraph();
      return;
    }
    // 6. rule
    if (isRule(trimmed)) {
      flushParagraph();
      blocks_.push_back(Block::rule());
      return;
    }
    // 7. heading
    if (trimmed.startsWith(u'#')) {
      qsizetype n = 0;
      while (n < trimmed.size() && trimmed[n] == u'#') ++n;
      // "#tag", a bare "##" and seven or more marks fail here and go on to the later checks,
      // ending as paragraph text.
      if (n < 7 && n < trimmed.size() && trimmed[n] == u' ') {
        flushParagraph();
        blocks_.push_back(Block::heading(int(n), trimmedOf(trimmed.sliced(n)).toString()));
        return;
      }
    }
    // 8. indentation
    int width = 0;
    for (QChar c : line) {
      if (c == u' ')
        width += 1;
      else if (c == u'\t')
        width += 4;
      else
        break;
    }
    // Two columns make a level and a tab counts as four: width 3 gives level 1, one tab gives 2,
    // and 8 or more stays at 4.
    const int level = std::min(width / 2, 4);
    // 9. bullet item
    if (trimmed.size() >= 2 && (trimmed[0] == u'-' || trimmed[0] == u'*' || trimmed[0] == u'+') &&
        trimmed[1] == u' ') {
      flushParagraph();
      blocks_.push_back(Block::item(QStringLiteral("\u2022"), level, trimmedOf(trimmed.sliced(2)).toString()));
      return;
    }
    // 10. numbered item
    if (const qsizetype run = numberRun(trimmed); run > 0) {
      // For "12) x" the run is 2 and `rest` is ") x", which gives the marker "12." whichever sign
      // was written. "3.14 is" leaves ".14 is" and is no item.
      const QStringView rest = trimmed.sliced(run);
      if (rest.startsWith(u". ") || rest.startsWith(u") ")) {
        flushParagraph();
        blocks_.push_back(
            Block::item(trimmed.first(run).toString() + u'.', level, trimmedOf(rest.sliced(2)).toString()));
        return;
      }
    }
    // 11. continuation of the last item, in place
    if (width >= 2 && paragraphLines_ == 0 && !blocks_.isEmpty() && blocks_.last().kind == Block::Kind::Item) {
      // A blank line pushes no block, so "- a", an empty line and "  b" still join to "a b".
      QString& text = blocks_.last().text;
      text += u' ';
      text += trimmed;
      return;
    }
    // 12. paragraph line
    if (paragraphLines_++ > 0) paragraph_ += u'\n';
    paragraph_ += line;
  }

  QList<Block> finish() {
    // A fence that is never closed still yields its lines as a code block.
    if (codeOpen_) closeCode();
    flushParagraph();
    flushTable();
    // The list is moved out, so the parser must not be used after this.
    return std::move(blocks_);
  }

 private:
  void closeCode() {
    blocks_.push_back(Block::code(code_));
    code_.clear();
    codeOpen_ = false;
  }
  void flushParagraph() {
    if (paragraphLines_ == 0) return;
    QString text = paragraph_.trimmed();
    // A line of other whitespace counts as a paragraph line but trims to nothing, and then no
    // block is made.
    if (!text.isEmpty()) blocks_.push_back(Block::paragraph(std::move(text)));
    paragraph_.clear();
    paragraphLines_ = 0;
  }
  void flushTable() {
    if (tableRows_ == 0) return;
    blocks_.push_back(Block::code(table_));
    table_.clear();
    tableRows_ = 0;
  }

  QList<Block> blocks_;
  QString paragraph_;
  qsizetype paragraphLines_ = 0;
  QString table_;
  qsizetype tableRows_ = 0;
  bool codeOpen_ = false;
  QString code_;
  qsizetype codeLines_ = 0;
};

}  // namespace

QList<Block> parse(const QString& text) {
  Parser parser;
  const QStringView all(text);
  qsizetype start = 0;
  while (true) {
    const qsizetype end = all.indexOf(u'\n', start);
    if (end < 0) {
      parser.line(all.sliced(start));
      break;
    }
    qsizetype lineEnd = end;
    // The test against `start` keeps an empty line from looking at the character before it.
    if (lineEnd > start && all[lineEnd - 1] == u'\r') --lineEnd;
    parser.line(all.sliced(start, lineEnd - start));
    start = end + 1;
  }
  return parser.finish();
}

double lineUnit(double scale) { return 13 * 0.38 * scale; }

double topPadding(const Block& block, const Block* previous, double scale) {
  if (!previous) return 0;
  using K = Block::Kind;
  // The first match wins, so a heading after a heading gets 4.5, not 1.8. At scale 1 the unit is
  // 4.94, which puts 7.41 between two items.
  double k = 2.8;
  if (block.kind == K::Heading)
    k = 4.5;
  else if (previous->kind == K::Heading)
    k = 1.8;
  else if (block.kind == K::Item && previous->kind == K::Item)
    k = 1.5;
  return lineUnit(scale) * k;
}

}  // namespace vl::app::ReplyText

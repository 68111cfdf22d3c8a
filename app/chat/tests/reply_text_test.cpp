// The reply renderer's logic: a table of texts against their blocks (the parser's rules, CR
// LF, streaming fences, numbers of other scripts, long continuations), the spacing table, a
// table of inline Markdown against its shown text and runs, the runs laid onto a document,
// and the block model's rebuild, which must always equal a parse of the whole text.
#include "chat/ReplyDocument.h"
#include "chat/ReplyText.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl::app {
namespace {

using ReplyText::Block;
using ReplyText::Span;
using ReplyText::Styled;

// Renders a block list on one line for failure messages, as item(1, "•", "a") for a bullet one
// level in. The kind's number indexes the name array, so the names must stay in the order of the
// enum, and a new kind needs a name here too or the index runs past the end.
std::string describe(const QList<Block>& blocks) {
  std::string out;
  for (const Block& b : blocks) {
    static const char* names[] = {"paragraph", "heading", "item", "code", "rule"};
    out += names[int(b.kind)];
    out += "(" + std::to_string(b.level) + ", \"" + b.marker.toStdString() + "\", \"" + b.text.toStdString() + "\") ";
  }
  return out;
}

// The marks -, * and + all come out as this one marker. A numbered item keeps its own digits and
// always ends in a full stop, so "1)" gives "1.".
const QString bullet = QStringLiteral("\u2022");

// Compares whole block lists, so a missing, extra or misplaced block fails just as a wrong text
// does.
TEST(ReplyParse, TextsAndTheirBlocks) {
  struct Case {
    const char* tag;
    QString text;
    QList<Block> want;
  };
  // Neighbouring rows hold both sides of a limit: six # make a heading and seven a paragraph, and
  // "123." starts an item where "1234." does not. Indent gives one level for two columns, a tab
  // counting as four wherever it stands: space, tab, space is 1 + 4 + 1 = 6 columns, so level 3.
  // Ten spaces would be level 5 but stop at 4. An unclosed fence already gives a code block, which
  // a reply still streaming in depends on.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"blank lines only", "\n  \n\t\n\n", {}},
      {"line break kept", "Hello\nworld", {Block::paragraph("Hello\nworld")}},
      {"paragraph trimmed as a whole, lines kept", "  a\n    b  \n", {Block::paragraph("a\n    b")}},
      {"fence with a language", "```swift\nlet a = 1\n```", {Block::code("let a = 1")}},
      {"empty fence", "```\n```", {Block::code("")}},
      {"unclosed fence", "```\nabc", {Block::code("abc")}},
      {"unclosed fence, nothing yet", "text\n```", {Block::paragraph("text"), Block::code("")}},
      {"indented fence, text after the backticks", "   ``` any text here\n  x\n  ```  trailing",
       {Block::code("  x")}},
      {"markup inside a fence stays code", "```\n# not a heading\n  - not an item\n| a |\n```",
       {Block::code("# not a heading\n  - not an item\n| a |")}},
      {"fence ends a paragraph and a table", "p\n| a |\n```\nx\n```",
       {Block::paragraph("p"), Block::code("| a |"), Block::code("x")}},
      {"heading", "# Title", {Block::heading(1, "Title")}},
      {"no space after #", "#Title", {Block::paragraph("#Title")}},
      {"seven #", "####### Seven", {Block::paragraph("####### Seven")}},
      {"six #, trailing marks kept", "###### Six\n## A ##", {Block::heading(6, "Six"), Block::heading(2, "A ##")}},
      {"heading text trimmed", "#   T \t", {Block::heading(1, "T")}},
      {"heading ends a paragraph", "a\n# H\nb", {Block::paragraph("a"), Block::heading(1, "H"), Block::paragraph("b")}},
      {"rules", "---\n***\n___\n- - -", {Block::rule(), Block::rule(), Block::rule(), Block::rule()}},
      {"two dashes", "--", {Block::paragraph("--")}},
      {"mixed rule marks", "-*-", {Block::paragraph("-*-")}},
      {"rule below a paragraph line", "text\n---", {Block::paragraph("text"), Block::rule()}},
      {"star rule look-alike", "* * * x", {Block::item(bullet, 0, "* * x")}},
      {"bullets", "- a\n* a\n+ a", {Block::item(bullet, 0, "a"), Block::item(bullet, 0, "a"), Block::item(bullet, 0, "a")}},
      {"no space after the bullet", "-a", {Block::paragraph("-a")}},
      {"empty bullet", "- ", {Block::paragraph("-")}},
      {"numbered", "1. a\n1) a\n123. a", {Block::item("1.", 0, "a"), Block::item("1.", 0, "a"), Block::item("123.", 0, "a")}},
      {"four digits", "1234. a", {Block::paragraph("1234. a")}},
      {"a decimal", "1.5 kg", {Block::paragraph("1.5 kg")}},
      {"Arabic-Indic digits", "\u0661. one\n\u0661\u0662) two",
       {Block::item("\u0661.", 0, "one"), Block::item("\u0661\u0662.", 0, "two")}},
      {"other numerics: roman numeral, superscript, fraction", "\u2163. iv\n\u00b2. sq\n\u00bd. half",
       {Block::item("\u2163.", 0, "iv"), Block::item("\u00b2.", 0, "sq"), Block::item("\u00bd.", 0, "half")}},
      {"a number outside the basic plane counts once", "\U0001D7CF\U0001D7D0\U0001D7D1. x",
       {Block::item("\U0001D7CF\U0001D7D0\U0001D7D1.", 0, "x")}},
      {"letters are no numbers", "a. x", {Block::paragraph("a. x")}},
      {"indent levels", "  - a\n    - b\n\t- c\n          - d\n \t - e",
       {Block::item(bullet, 1, "a"), Block::item(bullet, 2, "b"), Block::item(bullet, 2, "c"),
        Block::item(bullet, 4, "d"), Block::item(bullet, 3, "e")}},
      {"one space is level 0", " 1. a", {Block::item("1.", 0, "a")}},
      {"continuation", "- a\n  b", {Block::item(bullet, 0, "a b")}},
      {"continuation by a tab, trimmed", "1. a\n\t b  c ", {Block::item("1.", 0, "a b  c")}},
      {"unindented line after an item", "- a\nb", {Block::item(bullet, 0, "a"), Block::paragraph("b")}},
      {"continuation after a blank line", "- a\n\n  b", {Block::item(bullet, 0, "a b")}},
      {"one space does not continue", "- a\n b", {Block::item(bullet, 0, "a"), Block::paragraph("b")}},
      {"indented line after a paragraph", "p\n  q", {Block::paragraph("p\n  q")}},
      {"indented line after an item's paragraph", "- a\nb\n  c",
       {Block::item(bullet, 0, "a"), Block::paragraph("b\n  c")}},
      {"quote, four-space code, === and ~~~ are text", "> q\n    code\n===\n~~~",
       {Block::paragraph("> q\n    code\n===\n~~~")}},
      {"table", "| a | b |\n|---|---|\n| 1 | 2 |", {Block::code("| a | b |\n|---|---|\n| 1 | 2 |")}},
      {"table rows trimmed", "  | a |  \n\t|b|", {Block::code("| a |\n|b|")}},
      {"a bar alone", "|", {Block::paragraph("|")}},
      {"two bars", "||", {Block::code("||")}},
      {"paragraph then table", "text\n| a |", {Block::paragraph("text"), Block::code("| a |")}},
      {"table then text", "| a |\ntext", {Block::code("| a |"), Block::paragraph("text")}},
      {"table ends before an item's continuation", "- a\n| t |\n  b",
       {Block::item(bullet, 0, "a"), Block::code("| t |"), Block::paragraph("b")}},
      {"CR LF like LF", "# H\r\n- a\r\n  b\r\n\r\n```\r\nx\r\n```\r\np\r\nq\r\n",
       {Block::heading(1, "H"), Block::item(bullet, 0, "a b"), Block::code("x"), Block::paragraph("p\nq")}},
      {"a lone CR stays", "a\rb", {Block::paragraph("a\rb")}},
      {"markup-looking text", "<b>x</b> &amp;", {Block::paragraph("<b>x</b> &amp;")}},
  };
  // The tag names the failing row. The check is an EXPECT, so one run reports every row that
  // differs and not just the first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const QList<Block> got = ReplyText::parse(c.text);
    EXPECT_EQ(got, c.want) << "got " << describe(got) << "\nwant " << describe(c.want);
  }
}

// A streaming reply: every prefix of a text parses without fault, and a long reply of a
// million characters keeps every line.
TEST(ReplyParse, PrefixesAndALongReply) {
  // Holds every block kind, with a table-like line inside the fence, so that the cuts below fall
  // inside each kind of mark at least once.
  const QString text = QStringLiteral("# T\n- a\n  b\n1. c\n```js\nlet x\n| t |\n```\n| a |\n|---|\np *q* `r`\n---\n");
  // The end is included: n = 0 parses the empty text and n = size the whole one.
  for (qsizetype n = 0; n <= text.size(); ++n) {
    const QList<Block> blocks = ReplyText::parse(text.first(n));
    // Code may be empty while its fence has just opened, and a rule carries no text. Any other
    // block must have some, or the view would get an empty row: a prefix ending in "- " has to
    // give the paragraph "-", not an item without text.
    for (const Block& b : blocks) EXPECT_TRUE(b.kind == Block::Kind::Code || b.kind == Block::Kind::Rule || !b.text.isEmpty());
  }
  // Each line is 19 * 5 + 1 = 96 characters, so the loop stops at 10,417 lines, or 1,000,032
  // characters.
  QString big;
  const QString line = QStringLiteral("word ").repeated(19) + u'\n';
  while (big.size() < 1'000'000) big += line;
  // With no blank line and no markup in it, the whole text is one paragraph. Just its outer ends
  // are trimmed, so the space before each inner line break has to survive.
  const QList<Block> blocks = ReplyText::parse(big);
  ASSERT_EQ(blocks.size(), 1);
  EXPECT_EQ(blocks[0].text, big.trimmed());
  // one item with a hundred thousand continuation lines
  const QList<Block> item = ReplyText::parse("- a" + QStringLiteral("\n  b").repeated(100'000));
  // An ASSERT, since the next line reads the first element, which an empty list does not have.
  ASSERT_EQ(item.size(), 1);
  // Each continuation loses its indent and joins the item with a single space, so the line breaks
  // are gone from the result.
  EXPECT_EQ(item[0].text, "a" + QStringLiteral(" b").repeated(100'000));
}

// Checks that the space above a block is the line unit times a factor, which depends on the
// block's kind and on the kind before it.
TEST(ReplyParse, SpacingBetweenBlocks) {
  // The table below points at these blocks as predecessors, so they have to live as long as it
  // does.
  const Block p = Block::paragraph("p"), h = Block::heading(1, "h"), i = Block::item(bullet, 0, "i"),
              c = Block::code("c"), r = Block::rule();
  struct Case {
    Block block;
    // Null stands for the first block of a reply, which gets no space above it whatever its kind.
    const Block* previous;
    double k;
  };
  // Read in order of precedence: nothing before gives 0, a heading takes 4.5 after any kind,
  // whatever follows a heading takes 1.8, an item after an item 1.5, and all other pairs 2.8. The
  // heading's own rule comes first, so a heading after a heading has 4.5 and not 1.8.
  const std::vector<Case> cases = {
      {h, nullptr, 0},  {p, nullptr, 0},  {h, &p, 4.5}, {h, &h, 4.5}, {h, &i, 4.5}, {h, &c, 4.5}, {h, &r, 4.5},
      {i, &h, 1.8},     {i, &i, 1.5},     {i, &p, 2.8}, {i, &c, 2.8}, {i, &r, 2.8},
      {p, &h, 1.8},     {c, &h, 1.8},     {r, &h, 1.8},
      {p, &p, 2.8},     {p, &i, 2.8},     {p, &c, 2.8}, {p, &r, 2.8}, {c, &i, 2.8}, {r, &c, 2.8}, {c, &c, 2.8},
  };
  for (double scale : {1.0, 0.8, 1.8}) {
    // At scale 1.0 the unit is 4.94, so a heading after a paragraph gets 4.94 * 4.5 = 22.23. At
    // 0.8 the unit is 3.952 and at 1.8 it is 8.892; the factors do not change with the scale.
    const double u = 13 * 0.38 * scale;
    for (const Case& c : cases) {
      SCOPED_TRACE(describe({c.block}) + " after " + (c.previous ? describe({*c.previous}) : "nothing"));
      EXPECT_NEAR(ReplyText::topPadding(c.block, c.previous, scale), u * c.k, 1e-9);
    }
  }
  // Pins the unit itself to a literal, apart from the products checked above.
  EXPECT_NEAR(ReplyText::lineUnit(1.0), 4.94, 1e-9);
}

// Short names keep the table below readable. The flags combine with |, as in E | S for ***a***,
// and a link's run has L beside the styles of its text.
constexpr int E = ReplyText::Emphasis;
constexpr int S = ReplyText::Strong;
constexpr int X = ReplyText::Strike;
constexpr int C = ReplyText::Code;
constexpr int L = ReplyText::Link;

// An expected run is given by its text and not by offsets, so a row can be edited without counting
// characters; spansOf finds the positions.
struct Want {
  QString text;
  int styles;
  // Stays empty unless the run has L. A link whose scheme may not open has no run for its address
  // at all, just its plain text.
  QString link = {};
};

// The spans of `text` for the expected runs, each found after the one before.
QList<Span> spansOf(const QString& text, const std::vector<Want>& runs) {
  // For the shown text "a b c" with the runs "a ", "b" and " c" this gives start 0 length 2, start
  // 2 length 1 and start 3 length 2. Runs must be listed in text order, and a run's text must not
  // occur earlier in the gap before it, as the first match is taken.
  QList<Span> out;
  qsizetype from = 0;
  for (const Want& r : runs) {
    const qsizetype at = text.indexOf(r.text, from);
    // Reports a mistake in the table itself, where a run's text is not part of the shown text. The
    // loop goes on, so the other runs are still placed.
    EXPECT_GE(at, 0) << r.text.toStdString();
    out.push_back({at, r.text.size(), r.styles, r.link});
    // Moves past this run, so that two runs with equal text get two different places.
    from = at + r.text.size();
  }
  return out;
}

// Shows the text and then each span in brackets, as its text, its flags as one number and its
// address, so a failed comparison can be read without working out offsets.
std::string describe(const Styled& s) {
  std::string out = "\"" + s.text.toStdString() + "\"";
  for (const Span& span : s.spans)
    out += " [" + s.text.mid(span.start, span.length).toStdString() + " " + std::to_string(span.styles) + " " +
           span.link.toStdString() + "]";
  return out;
}

// Each row checks two results at once: the text left when the marks are taken out, and the styled
// runs, whose offsets count in that shown text and not in the source.
TEST(ReplyInline, TextsAndTheirRuns) {
  struct Case {
    const char* tag;
    QString text;
    QString shown;
    // Characters that no run covers are expected to be unstyled; an extra span fails the row.
    std::vector<Want> runs;
  };
  // Marks that find no partner stay as text. In "*a**b*" the inner pair could both open and close,
  // and 1 + 2 is a multiple of three, so it may not match the first star; the last star does, and
  // "a**b" is emphasised as a whole. Code spans bind before emphasis, so "*a `b*` c" keeps its
  // first star. Of two nested links the inner one wins and the outer brackets are shown.
  const std::vector<Case> cases = {
      {"plain", "just text", "just text", {}},
      {"empty", "", "", {}},
      {"spaces and line breaks kept", "  a\n\n   b  ", "  a\n\n   b  ", {}},
      {"block markup inside stays", "> x\n1. y\n# z", "> x\n1. y\n# z", {}},
      {"code span", "a `b` c", "a b c", {{"b", C}}},
      {"double backticks hold one", "``a ` b``", "a ` b", {{"a ` b", C}}},
      {"one padding space each side", "` `` `", "``", {{"``", C}}},
      {"all spaces stay", "`  `", "  ", {{"  ", C}}},
      {"unequal runs", "``a`", "``a`", {}},
      {"unmatched backtick", "a ` b", "a ` b", {}},
      {"code holds marks as text", "`*a* [b](https://x.io)`", "*a* [b](https://x.io)", {{"*a* [b](https://x.io)", C}}},
      {"backslash inside code is literal", "`a\\`b`", "a\\b`", {{"a\\", C}}},
      {"emphasis", "*a* _b_", "a b", {{"a", E}, {"b", E}}},
      {"strong", "**a** __b__", "a b", {{"a", S}, {"b", S}}},
      {"strong emphasis", "***a***", "a", {{"a", E | S}}},
      {"nested", "*a **b** c*", "a b c", {{"a ", E}, {"b", E | S}, {" c", E}}},
      {"strikethrough", "~~gone~~ ~one~ ~~~three~~~", "gone ~one~ ~~~three~~~", {{"gone", X}}},
      {"unmatched star", "a * b and *c", "a * b and *c", {}},
      {"unmatched underscore", "_a", "_a", {}},
      {"underscore inside a word", "snake_case_name", "snake_case_name", {}},
      {"star inside a word", "a*b*c", "abc", {{"b", E}}},
      {"space after the opener", "* a*", "* a*", {}},
      {"rule of three", "*a**b*", "a**b", {{"a**b", E}}},
      {"escapes", "\\*a\\* \\` \\[x](y) \\\\", "*a* ` [x](y) \\", {}},
      {"backslash before a letter", "a\\b", "a\\b", {}},
      {"https link", "see [the docs](https://example.com/a?b=1) now", "see the docs now",
       {{"the docs", L, "https://example.com/a?b=1"}}},
      {"http link with a title", "[t](http://x.io \"T\")", "t", {{"t", L, "http://x.io"}}},
      {"styled link text", "[*a* `b`](https://x.io)", "a b",
       {{"a", E | L, "https://x.io"}, {" ", L, "https://x.io"}, {"b", C | L, "https://x.io"}}},
      {"angle destination with a space", "[a](<https://x.io/a b>)", "a", {{"a", L, "https://x.io/a b"}}},
      {"bare destination with a space", "[a](https://x.io/a b)", "[a](https://x.io/a b)", {}},
      {"quotes in the address", "[q](https://x.io/\"q\")", "q", {{"q", L, "https://x.io/\"q\""}}},
      {"parentheses in the address", "[w](https://x.io/a_(b))", "w", {{"w", L, "https://x.io/a_(b)"}}},
      {"file link is inert", "[f](file:///etc/passwd)", "f", {}},
      {"javascript link is inert", "[j](javascript:alert(1))", "j", {}},
      {"ssh and custom schemes are inert", "[s](ssh://h) [c](myapp://x) [r](relative/path)", "s c r", {}},
      {"autolink", "<https://example.com/x>", "https://example.com/x", {{"https://example.com/x", L, "https://example.com/x"}}},
      {"inert autolink", "<file:///tmp/x> <ssh://h>", "file:///tmp/x ssh://h", {}},
      {"html stays literal", "<b>x</b> &amp; <br/>", "<b>x</b> &amp; <br/>", {}},
      {"unclosed bracket", "[a](https://x.io", "[a](https://x.io", {}},
      {"bracket without address", "[a] b", "[a] b", {}},
      {"image shows as written", "![alt](https://x.io/i.png)", "![alt](https://x.io/i.png)", {}},
      {"no link inside a link", "[a [b](https://b.io)](https://a.io)", "[a b](https://a.io)", {{"b", L, "https://b.io"}}},
      {"emphasis does not cross a link", "*a [b* c](https://x.io)", "*a b* c", {{"b* c", L, "https://x.io"}}},
      {"code span beats emphasis", "*a `b*` c", "*a b* c", {{"b*", C}}},
      {"many stars", "**********", "**********", {}},
      {"non-ASCII", "*é* ‑ `ü` 日本", "é ‑ ü 日本", {{"é", E}, {"ü", C}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const Styled got = ReplyText::inlineText(c.text);
    // The spans are built from the expected text, so a wrong shown text makes the row fail even if
    // the runs look right.
    const Styled want{c.shown, spansOf(c.shown, c.runs)};
    EXPECT_EQ(got, want) << "got " << describe(got) << "\nwant " << describe(want);
  }
}

// Long and hostile inline texts end, and lose no character that is not a mark.
TEST(ReplyInline, LongAndHostileTexts) {
  // Thousands of openers with few or no partners, and brackets nested 50,000 deep. They are the
  // worst case for a parser that searches the rest of the text for each opener or calls itself for
  // each level. No time limit is set, so such a parser shows up as a test that drags on or
  // crashes.
  const std::vector<QString> texts = {
      QStringLiteral("*").repeated(100'000),
      QStringLiteral("_a").repeated(50'000),
      QStringLiteral("[").repeated(50'000) + QStringLiteral("]").repeated(50'000),
      QStringLiteral("`").repeated(1) + QStringLiteral("x``").repeated(30'000),
      QStringLiteral("*a **b ").repeated(20'000),
      QStringLiteral("<a:").repeated(30'000),
  };
  for (const QString& t : texts) {
    const Styled s = ReplyText::inlineText(t);
    // Marks are only taken out and nothing is put in, so the result can never be longer than its
    // source. None of these texts consists of matched marks alone, so something must be left.
    EXPECT_LE(s.text.size(), t.size());
    EXPECT_FALSE(s.text.isEmpty());
  }
}

// Follows the styled text into a real document and reads the formats back, then checks that a
// second write replaces the first completely.
TEST(ReplyInline, WrittenOntoADocument) {
  QTextDocument doc;
  // The background is partly transparent, so losing its alpha on the way would fail the comparison
  // below.
  const ReplyText::InlineLook look{QColor(10, 20, 30, 40), QColor(0, 0, 255)};
  ReplyText::write(doc, ReplyText::inlineText("a `c` *e* **s** ~~x~~ [l](https://x.io)\nline 2"), look);
  EXPECT_EQ(doc.toPlainText(), "a c e s x l\nline 2");
  // Takes the document by reference, so it also reads what later writes put there. The shown text
  // "a c e s x l" puts its styled letters at 2, 4, 6, 8 and 10, the positions asked for below.
  auto formatAt = [&](int pos) {
    QTextCursor cursor(&doc);
    cursor.setPosition(pos + 1);  // the format of the character before the cursor
    return cursor.charFormat();
  };
  // Asks for the property and not the colour, because a format without a background still returns
  // a brush that has some colour.
  EXPECT_FALSE(formatAt(0).hasProperty(QTextFormat::BackgroundBrush));
  EXPECT_EQ(formatAt(2).background().color(), look.codeBackground);
  EXPECT_TRUE(formatAt(4).fontItalic());
  EXPECT_EQ(formatAt(6).fontWeight(), QFont::Bold);
  EXPECT_TRUE(formatAt(8).fontStrikeOut());
  EXPECT_TRUE(formatAt(10).isAnchor());
  EXPECT_EQ(formatAt(10).anchorHref(), "https://x.io");
  EXPECT_TRUE(formatAt(10).fontUnderline());
  EXPECT_EQ(formatAt(10).foreground().color(), look.link);
  // written again, nothing of the old text or its formats stays
  ReplyText::write(doc, ReplyText::inlineText("plain"), look);
  EXPECT_EQ(doc.toPlainText(), "plain");
  EXPECT_FALSE(formatAt(1).fontItalic());
  EXPECT_FALSE(formatAt(1).hasProperty(QTextFormat::BackgroundBrush));

  ReplyText::write(doc, ReplyText::inlineText("one\ntwo\nthree"), look);
  // Line spacing belongs to the block format, so it is set after the text is there and must reach
  // every block, not just the first. LineDistanceHeight adds the value to each line's own height
  // and does not replace it.
  ReplyText::setLineSpacing(doc, 4.94);
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    EXPECT_EQ(b.blockFormat().lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
    EXPECT_DOUBLE_EQ(b.blockFormat().lineHeight(), 4.94);
  }
}

TEST(ReplyInline, OnlyHttpAndHttpsOpen) {
  for (const char* url : {"https://example.com", "http://example.com/a b", "https://x.io/\"q\""})
    EXPECT_TRUE(ReplyText::opensLink(QString::fromUtf8(url))) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ssh://host", "myapp://x", "HTTPS", "relative",
                          "https://", "", "mailto:a@b.c", "data:text/html,x"})
    EXPECT_FALSE(ReplyText::opensLink(QString::fromUtf8(url))) << url;
}

// A reply that grows chunk by chunk: after every chunk the rows equal a parse of the whole
// text, and rows before the first changed block are never touched.
TEST(ReplyBlockModel, GrowingTextEqualsAFullParse) {
  // The text is 96 characters long, a multiple of the step of 3, so the last round sees all of it.
  // Keep it so when editing the text, or its end goes untested.
  const QString text = QStringLiteral(
      "# Plan\nIntro *text*\nmore\n\n- one\n  two\n1. three\n```py\ndef f():\n  return 1\n```\n| a |\n|---|\n---\nend");
  ReplyBlockModel model;
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  int touchedBelow = 0;
  // Steps of 3 cut through marks. At n = 48 the text ends in a single backtick, which is a
  // paragraph; at n = 51 it ends in "```p" and the same row is an empty code block. The model has
  // to change a row's kind, not just lengthen its text.
  for (qsizetype n = 0; n <= text.size(); n += 3) {
    // A copy from before the update, needed below to tell which leading rows had no reason to
    // change.
    const QList<Block> before = model.blocks();
    // Emptied each round, so the spy holds just the signals of the next setText.
    changed.clear();
    model.setText(text.first(n));
    const QList<Block> want = ReplyText::parse(text.first(n));
    // Stops the test on a difference, since the loop below indexes the expected list by the
    // model's rows.
    ASSERT_EQ(model.blocks(), want) << n;
    ASSERT_EQ(model.rowCount(), want.size());
    for (int r = 0; r < model.rowCount(); ++r) {
      EXPECT_EQ(model.data(model.index(r), ReplyBlockModel::TextRole).toString(), want[r].text);
      // The previous block's description is empty for the first row alone; the view needs it to
      // choose the space above a block.
      EXPECT_EQ(model.data(model.index(r), ReplyBlockModel::PreviousRole).toString().isEmpty(), r == 0);
    }
    // Counts the leading blocks that are equal before and after. A dataChanged signal that starts
    // above that count touched a row that stayed the same, which would make a view redo finished
    // parts of a reply with every chunk.
    qsizetype same = 0;
    while (same < before.size() && same < want.size() && before[same] == want[same]) ++same;
    for (const QList<QVariant>& args : changed)
      if (args[0].value<QModelIndex>().row() < same) ++touchedBelow;
  }
  EXPECT_EQ(touchedBelow, 0);
  // shrinking and replacing work too
  model.setText("- a");
  // One block replaces many and the first row turns from a heading into an item, so rows must be
  // removed and changed in the same call.
  EXPECT_EQ(model.blocks(), ReplyText::parse("- a"));
  model.setText("");
  EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace vl::app

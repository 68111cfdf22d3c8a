// An agent's reply as formatted blocks. parse cuts the text into paragraphs, headings, list
// items, code blocks and rules by a small line-based set of rules of its own; inlineText styles
// the text of a paragraph, heading or item (code spans, emphasis, strikethrough, links);
// highlight colours code: numbers, keywords, quoted strings and comments, by one set of rules
// for every language (a reply's code block names none). Styles and colours are ranges laid
// onto a QTextDocument through text formats, so no markup is ever built from the text.
#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <cstdint>
#include <utility>

class QTextDocument;

namespace vl::app::ReplyText {

// One displayed block of a reply, made only through the five cases below.
struct Block {
  enum class Kind { Paragraph, Heading, Item, Code, Rule };

  Kind kind = Kind::Paragraph;
  // heading: 1 to 6; item: the nesting depth 0 to 4
  int level = 0;
  // item: "•" or the number followed by "."
  QString marker;
  // paragraph, heading, item: inline Markdown; code: the verbatim lines joined by "\n"
  QString text;

  static Block paragraph(QString text) { return {Kind::Paragraph, 0, {}, std::move(text)}; }
  static Block heading(int level, QString text) { return {Kind::Heading, level, {}, std::move(text)}; }
  static Block item(QString marker, int level, QString text) {
    return {Kind::Item, level, std::move(marker), std::move(text)};
  }
  static Block code(QString text) { return {Kind::Code, 0, {}, std::move(text)}; }
  static Block rule() { return {Kind::Rule, 0, {}, {}}; }

  friend bool operator==(const Block&, const Block&) = default;
};

// The blocks of `text`, in order: one pass over its lines with no look-ahead, linear in the
// text's length. A "\r" just before a "\n" belongs to the line break. A fence still open at
// the end (a reply that is streaming) gives the code so far as the last block.
QList<Block> parse(const QString& text);

// The line unit u: 13 × 0.38 × scale.
double lineUnit(double scale);
// The space above `block` in a reply: u × the factor of the block's case and the case of the
// block before it; nothing for the first block (`previous` null). `scale` is the chat scale the
// views draw with (ChatLook::textScale of the stored one).
double topPadding(const Block& block, const Block* previous, double scale);

// Inline styles of a run of styled text, combinable.
enum Style : std::uint8_t { Emphasis = 1, Strong = 2, Strike = 4, Code = 8, Link = 16 };

// One run of styled text, in code units of the shown text; `link` is set for Link runs.
struct Span {
  qsizetype start = 0;
  qsizetype length = 0;
  int styles = 0;
  QString link;

  friend bool operator==(const Span&, const Span&) = default;
};

// Inline Markdown as shown: the text without its marks, and its styled runs in text order,
// none overlapping, neighbours with the same styles and link joined.
struct Styled {
  QString text;
  QList<Span> spans;

  friend bool operator==(const Styled&, const Styled&) = default;
};

// The inline Markdown of a paragraph, heading or item text: code spans (backtick runs of
// equal length), emphasis ("*", "_"), strong emphasis ("**", "__"), strikethrough ("~~"),
// links "[text](url)" and "<url>", backslash escapes. A mark that finds no partner stays as
// literal text; spaces and line breaks are kept; it never fails. Only http and https links are
// links: any other scheme shows as its text, and an image reference shows as written.
Styled inlineText(const QString& text);

// Whether a link of this address may be opened: an http or https URL.
bool opensLink(const QString& url);

// How styled text is drawn: the inline code background and the link colour.
struct InlineLook {
  QColor codeBackground;
  QColor link;
};

// Replaces `document`'s text with `styled`, its runs as character formats: emphasis italic,
// strong bold, strikethrough struck out, code on the code background in the fixed font, links
// underlined in the link colour with their address as anchor.
void write(QTextDocument& document, const Styled& styled, const InlineLook& look);
// Sets the spacing between the lines of every block of `document`, in logical pixels, through
// the block format.
void setLineSpacing(QTextDocument& document, double spacing);

// The token kinds, in the order their passes run; a later pass colours over an earlier one.
enum class Token { Number, Keyword, String, Comment };

// One coloured run of code units of the code text.
struct Coloured {
  qsizetype start = 0;
  qsizetype length = 0;
  Token token = Token::Number;

  friend bool operator==(const Coloured&, const Coloured&) = default;
};

// Code of this many user-perceived characters or more is left uncoloured.
inline constexpr int kHighlightLimit = 20000;

// The colour of a token kind: orange, pink, green and gray of the chat styles.
QColor colour(Token token);

// The coloured runs of `code`, in text order, none overlapping, each with the colour of the
// last pass that matched there. Empty for empty code and for code of 20,000 user-perceived
// characters or more.
QList<Coloured> highlight(const QString& code);

// Colours `document` by the runs of its own text (QTextDocument drops a CR, so the runs are
// taken from the text it holds); a run outside the document is skipped.
void applyHighlight(QTextDocument& document);
// Lays the given runs onto `document` as foreground colours. ASCII code is also marked to be
// laid out without OpenType shaping, which it does not need and which Qt would otherwise run
// once per coloured run.
void apply(QTextDocument& document, const QList<Coloured>& runs);

// The string pass's pattern as given: its three alternatives joined by "|". The highlighter
// runs the same alternatives with possessive repeats, which match the same (each item of a
// string excludes the others) but never backtrack, so PCRE2's stack cannot end a long
// string early.
QString givenStringPattern();
// The number and keyword passes' patterns as given. The highlighter finds what they match
// by a scan over the code's words of ASCII letters, digits and "_" (the engine's "\b").
QString givenNumberPattern();
QString givenKeywordPattern();
QString stringPattern();

}  // namespace vl::app::ReplyText

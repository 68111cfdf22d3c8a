// The colours of code in an agent's reply: numbers, keywords, quoted strings and comments,
// by one set of rules for every language (a reply's code block names none). The result is a
// list of ranges; applyHighlight lays them onto a QTextDocument through text formats, so no
// markup is ever built from the code.
#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QTextDocument;

namespace vl::app::ReplyText {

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
// Lays the given runs onto `document` as foreground colours.
void apply(QTextDocument& document, const QList<Coloured>& runs);

// The string pass's pattern as given: its three alternatives joined by "|". The highlighter
// runs the same alternatives with possessive repeats, which match the same (each item of a
// string excludes the others) but never backtrack, so PCRE2's stack cannot end a long
// string early.
QString givenStringPattern();
QString stringPattern();

}  // namespace vl::app::ReplyText

// The code highlighter: a table of code texts against their coloured runs (the Part's cases,
// the pass order, bad input, the 19,999 / 20,000 boundary in user-perceived characters), the
// runs laid onto a document, and the copy button's action over the offscreen clipboard on a
// manual clock.
#include "chat/CopyAction.h"
#include "chat/ReplyText.h"
#include "chat/StyleColors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vl::app {
namespace {

using ReplyText::Coloured;
using ReplyText::Token;

constexpr Token N = Token::Number;
constexpr Token K = Token::Keyword;
constexpr Token S = Token::String;
constexpr Token C = Token::Comment;

struct Want {
  QString text;
  Token token;
};

// The runs of `code` for the expected texts, each found after the one before.
QList<Coloured> runsOf(const QString& code, const std::vector<Want>& want) {
  QList<Coloured> out;
  qsizetype from = 0;
  for (const Want& r : want) {
    const qsizetype at = code.indexOf(r.text, from);
    EXPECT_GE(at, 0) << r.text.toStdString();
    out.push_back({at, r.text.size(), r.token});
    from = at + r.text.size();
  }
  return out;
}

std::string describe(const QString& code, const QList<Coloured>& runs) {
  std::string s;
  for (const Coloured& r : runs)
    s += "[" + code.mid(r.start, r.length).toStdString() + "]" + std::to_string(int(r.token)) + " ";
  return s;
}

QString repeated(const QString& unit, int times) { return unit.repeated(times); }

TEST(Highlight, TableOfCodeAndItsColouredRuns) {
  const QString thumbs = QStringLiteral("👍🏽");  // one character of four code units
  struct Case {
    const char* tag;
    QString code;
    std::vector<Want> want;
  };
  const std::vector<Case> cases = {
      {"keyword and number", "let x = 42", {{"let", K}, {"42", N}}},
      {"number and comment", "x = 10 // ten", {{"10", N}, {"// ten", C}}},
      {"keyword in a string is string", "echo \"done\"", {{"echo", K}, {"\"done\"", S}}},
      {"web address turns the line gray", "curl \"https://example.com\" -o x",
       {{"\"https:", S}, {"//example.com\" -o x", C}}},
      {"comment over a string", "# say \"if\" 3", {{"# say \"if\" 3", C}}},
      {"case matters", "Func NULL TRUE None True False", {{"None", K}, {"True", K}, {"False", K}}},
      {"digits inside words", "int32 x2 do_it _if", {}},
      {"a fraction is one number", "3.14", {{"3.14", N}}},
      {"a dot without digits", "1. .5", {{"1", N}, {"5", N}}},
      {"unclosed quote starts no string", "x = \"open\nif 'more", {{"if", K}}},
      {"a string never spans lines", "\"a\nb\"", {}},
      {"single quotes and backticks", "'it\\'s' `ls -l` 'a'", {{"'it\\'s'", S}, {"`ls -l`", S}, {"'a'", S}}},
      {"escaped quote stays inside", "\"a\\\"b\" c", {{"\"a\\\"b\"", S}}},
      {"quote of another kind inside", "\"it's\" 'say \"x\"'", {{"\"it's\"", S}, {"'say \"x\"'", S}}},
      {"hash anywhere", "color: #fff; x = 1", {{"#fff; x = 1", C}}},
      {"CR LF lines", "let a = 1\r\nfi\r\n", {{"let", K}, {"1", N}, {"fi", K}}},
      {"tabs", "\tif\t7\t", {{"if", K}, {"7", N}}},
      {"emoji and combining marks", "let " + thumbs + " = \"e\u0301" + thumbs + "\" // ok",
       {{"let", K}, {"\"e\u0301" + thumbs + "\"", S}, {"// ok", C}}},
      {"right-to-left text", "echo \"שלום\" # עולם 5", {{"echo", K}, {"\"שלום\"", S}, {"# עולם 5", C}}},
      {"digits of other scripts are no numbers", "x = \u0663\u0664 ２", {}},
      {"empty code", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const QList<Coloured> got = ReplyText::highlight(c.code);
    const QList<Coloured> want = runsOf(c.code, c.want);
    EXPECT_EQ(got, want) << "got " << describe(c.code, got) << "\nwant " << describe(c.code, want);
  }
}

TEST(Highlight, EveryKeywordOfTheSetAndNothingElse) {
  const QStringList words = {
      "func",    "let",    "var",       "if",     "else",  "for",    "while",  "return",  "import", "struct",
      "class",   "enum",   "case",      "switch", "guard", "in",     "def",    "from",    "as",     "with",
      "try",     "catch",  "except",    "finally", "const", "function", "async", "await",  "export", "default",
      "new",     "this",   "self",      "true",   "false", "nil",    "null",   "None",    "True",   "False",
      "package", "type",   "interface", "go",     "defer", "range",  "public", "private", "static", "void",
      "int",     "string", "bool",      "fn",     "mut",   "impl",   "pub",    "use",     "echo",   "then",
      "fi",      "do",     "done",      "elif",   "esac",  "local",  "sudo"};
  ASSERT_EQ(words.size(), 67);
  const QString code = words.join(u' ');
  const QList<Coloured> runs = ReplyText::highlight(code);
  ASSERT_EQ(runs.size(), 67);
  for (qsizetype i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(code.mid(runs[i].start, runs[i].length), words[i]);
    EXPECT_EQ(runs[i].token, K);
  }
  for (const char* other : {"Return", "elseif", "echo_", "sudo2", "IF", "function_", "lets", "nul"})
    EXPECT_TRUE(ReplyText::highlight(QString::fromLatin1(other)).isEmpty()) << other;
}

// 19,999 user-perceived characters are coloured, 20,000 are not, however many code units
// they take.
TEST(Highlight, TheLimitCountsUserPerceivedCharacters) {
  const QString thumbs = QStringLiteral("👍🏽");
  const QString flag = QStringLiteral("🇩🇪");
  for (const QString& unit : {thumbs, flag, QStringLiteral("a")}) {
    SCOPED_TRACE(unit.toStdString());
    const QString under = "1 " + repeated(unit, 19997);  // 19,999
    const QList<Coloured> runs = ReplyText::highlight(under);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0], (Coloured{0, 1, N}));
    EXPECT_TRUE(ReplyText::highlight(under + unit).isEmpty());  // 20,000
  }
  // a combining mark joins the character before it, so it does not count
  const QString marked = "1 " + repeated(QStringLiteral("e\u0301"), 19997);
  EXPECT_EQ(ReplyText::highlight(marked).size(), 1);
}

// One line of 19,999 characters that is one string literal is all green, also when each
// character is two code points (a skin tone, an accent): past the engine's stack for the
// pattern as written.
TEST(Highlight, AWholeLineOfOneLongStringIsGreen) {
  for (const QString& unit : {QStringLiteral("a"), QStringLiteral("😀"), QStringLiteral("👍🏽"),
                              QStringLiteral("e\u0301"), QStringLiteral("\\\"")}) {
    SCOPED_TRACE(unit.toStdString());
    const int inside = unit.size() == 2 && unit[0] == u'\\' ? 9998 : 19997;
    const QString code = "\"" + repeated(unit, inside) + "\"";
    const QList<Coloured> runs = ReplyText::highlight(code);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0], (Coloured{0, code.size(), S}));
  }
}

// The string pass runs the pattern as given with possessive repeats: on every code it
// finishes, the pattern as given finds the very same strings.
TEST(Highlight, PossessiveStringPatternMatchesTheGivenOne) {
  const QRegularExpression given(ReplyText::givenStringPattern());
  const QRegularExpression used(ReplyText::stringPattern());
  ASSERT_TRUE(given.isValid());
  ASSERT_TRUE(used.isValid());
  EXPECT_EQ(ReplyText::givenStringPattern(),
            QStringLiteral("\"(?:\\\\.|[^\"\\\\\\n])*\"|'(?:\\\\.|[^'\\\\\\n])*'|`[^`\\n]*`"));
  const QStringList codes = {
      "echo \"done\" 'x' `y`", "\"a\\\"b\" c", "\"open", "'it\\'s'", "\"a\\\nb\"", "\"\\\\\" \"\"", "`a\nb`",
      "'\"' \"'\" `'\"`", "\"x\\", "\"\\n\\t\" '\\\\'", "say \"a\" \"b' 'c\" `",
      "\"" + QString(5000, u'a') + "\"", "\"" + QString(3000, u'\\') + "\"",
  };
  for (const QString& code : codes) {
    QList<std::pair<qsizetype, qsizetype>> a, b;
    for (auto it = given.globalMatch(code); it.hasNext();) {
      const auto m = it.next();
      a.push_back({m.capturedStart(), m.capturedLength()});
    }
    for (auto it = used.globalMatch(code); it.hasNext();) {
      const auto m = it.next();
      b.push_back({m.capturedStart(), m.capturedLength()});
    }
    EXPECT_EQ(a, b) << code.left(60).toStdString();
  }
}

// The number and keyword passes scan words without the engine: on text around numbers and
// keywords (non-ASCII letters and digits, surrogate pairs, combining marks, digits and "_" in
// words, dots, line ends) they colour exactly what the patterns as given match, keywords only
// when the set holds them. Text that is not valid UTF-16 is matched by no pattern, so it
// stays uncoloured.
TEST(Highlight, WordPassesMatchTheGivenPatterns) {
  const QRegularExpression number(ReplyText::givenNumberPattern());
  const QRegularExpression keyword(ReplyText::givenKeywordPattern());
  ASSERT_TRUE(number.isValid());
  ASSERT_TRUE(keyword.isValid());
  EXPECT_EQ(ReplyText::givenNumberPattern(), QStringLiteral("\\b\\d+(?:\\.\\d+)?\\b"));
  EXPECT_EQ(ReplyText::givenKeywordPattern(), QStringLiteral("\\b[A-Za-z_]+\\b"));
  QStringList codes = {
      "if x then fi",
      "\u00e9if if\u00e9 \u00e9do\u00e9",
      "\u00aaif \u00b5do \u00dfin \u00ffas",
      "if2 2if _if if_ i_f do_ne",
      "if.do.done",
      "\U0001F600if do\U0001F600",
      "ife\u0301 e\u0301if",
      "\u0663if in\u0664 \uFF10do",
      "if\r\ndo\tdone\u00a0fi",
      "IF If iF",
      "func(x){return nil}",
      "interfaces interface functions function",
      "1.5 1.5x 1.x 1..5 .5 5. 1.2.3 1.23_ 12ab a12 _1 1_",
      "3.14\u00e9 \u00e93.14 \u06631.5 1.5\u0663 1.\u0663 \U0001F6001.2\U0001F600 1.2e\u0301",
      "1.",
      "7",
  };
  // text made of pieces that meet in every order
  const QStringList pieces = {"if", "do", "done",   "in",         "fi",      "x",      "_",    "1",    "23", ".", ".",
                              " ",  "\n", "\u00e9", "\U0001F600", "e\u0301", "\u0663", "None", "none", "-",  "\t"};
  quint32 seed = 7;
  for (int n = 0; n < 300; ++n) {
    QString code;
    for (int k = 0; k < 12; ++k) {
      seed = seed * 1103515245u + 12345u;
      code += pieces[qsizetype((seed >> 16) % quint32(pieces.size()))];
    }
    codes.push_back(code);
  }
  for (const QString& code : codes) {
    for (const Token token : {N, K}) {
      QList<Coloured> want;
      for (auto it = (token == N ? number : keyword).globalMatch(code); it.hasNext();) {
        const auto m = it.next();
        if (token == N || !ReplyText::highlight(m.captured()).isEmpty())
          want.push_back({m.capturedStart(), m.capturedLength(), token});
      }
      QList<Coloured> got;
      for (const Coloured& r : ReplyText::highlight(code))
        if (r.token == token) got.push_back(r);
      EXPECT_EQ(got, want) << code.toStdString() << "\ngot " << describe(code, got) << "\nwant "
                           << describe(code, want);
    }
  }
  const QString lone = QStringLiteral("if ") + QChar(0xD800) + QStringLiteral(" done 42 \"s\" # c");
  EXPECT_FALSE(number.globalMatch(lone).hasNext());
  EXPECT_FALSE(keyword.globalMatch(lone).hasNext());
  EXPECT_TRUE(ReplyText::highlight(lone).isEmpty());
}

// The colour of the document's character at `pos`.
QColor colourAt(QTextDocument& doc, int pos) {
  QTextCursor c(&doc);
  c.setPosition(pos + 1);  // the format of the character before the cursor
  return c.charFormat().foreground().color();
}

TEST(Highlight, RunsLandOnTheDocumentsOwnText) {
  QTextDocument doc;
  // the document drops the CR: its runs come from the text it holds
  doc.setPlainText(QStringLiteral("x\r\nlet s = \"a\" # c"));
  ReplyText::applyHighlight(doc);
  const QString text = doc.toPlainText();
  ASSERT_EQ(text, QStringLiteral("x\nlet s = \"a\" # c"));
  const QColor pink = StyleColors::named(QStringLiteral("pink"));
  const QColor green = StyleColors::named(QStringLiteral("green"));
  const QColor gray = StyleColors::named(QStringLiteral("gray"));
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n') continue;  // a block's end has no character format of its own
    QColor want;  // uncoloured: no foreground set
    if (i >= 2 && i < 5) want = pink;
    if (i >= 10 && i < 13) want = green;
    if (i >= 14) want = gray;
    const QTextCharFormat format = [&] {
      QTextCursor c(&doc);
      c.setPosition(i + 1);
      return c.charFormat();
    }();
    if (want.isValid())
      EXPECT_EQ(colourAt(doc, i), want) << i;
    else
      EXPECT_FALSE(format.hasProperty(QTextFormat::ForegroundBrush)) << i;
  }
  // runs past the document's end are skipped
  ReplyText::apply(doc, {{int(text.size()) - 1, 5, N}, {1000, 2, N}, {-1, 2, N}});
  EXPECT_EQ(colourAt(doc, int(text.size()) - 1), gray);
}

// ASCII code needs no OpenType shaping and is laid out without it; emoji sequences,
// combining marks and right-to-left text keep it, coloured or not.
TEST(Highlight, OnlyAsciiCodeIsLaidOutWithoutShaping) {
  const struct {
    QString code;
    bool unshaped;
  } cases[] = {
      {QStringLiteral("let x = 1 // one\n\tif y { return \"s\" }"), true},
      {QStringLiteral("let s = \"\U0001F468\u200D\U0001F469\u200D\U0001F467\" // family"), false},
      {QStringLiteral("let s = \"e\u0301\" // accent"), false},
      {QStringLiteral("let s = \"\u05E9\u05DC\u05D5\u05DD\" # hebrew"), false},
  };
  for (const auto& c : cases) {
    QTextDocument doc;
    doc.setPlainText(c.code);
    ReplyText::applyHighlight(doc);
    for (int i = 0; i < c.code.size(); ++i) {
      if (c.code[i] == u'\n') continue;
      QTextCursor cursor(&doc);
      cursor.setPosition(i + 1);
      const bool unshaped = cursor.charFormat().fontStyleStrategy() & QFont::PreferNoShaping;
      EXPECT_EQ(unshaped, c.unshaped) << c.code.toStdString() << " at " << i;
    }
    EXPECT_EQ(colourAt(doc, 0), StyleColors::named(QStringLiteral("pink"))) << c.code.toStdString();
  }
}

// A document that already carries formats keeps them under the colours.
TEST(Highlight, ColoursGoOverTheDocumentsOwnFormats) {
  QTextDocument doc;
  doc.setPlainText(QStringLiteral("return 42"));
  QTextCursor bold(&doc);
  bold.setPosition(0);
  bold.setPosition(3, QTextCursor::KeepAnchor);
  QTextCharFormat heavy;
  heavy.setFontWeight(QFont::Bold);
  bold.mergeCharFormat(heavy);
  ReplyText::applyHighlight(doc);
  QTextCursor c(&doc);
  c.setPosition(2);
  EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
  EXPECT_EQ(c.charFormat().foreground().color(), StyleColors::named(QStringLiteral("pink")));
  c.setPosition(5);
  EXPECT_NE(c.charFormat().fontWeight(), QFont::Bold);
  EXPECT_EQ(c.charFormat().foreground().color(), StyleColors::named(QStringLiteral("pink")));
  c.setPosition(9);
  EXPECT_EQ(c.charFormat().foreground().color(), StyleColors::named(QStringLiteral("orange")));
}

TEST(Highlight, ColoursAreTheChatStyles) {
  EXPECT_EQ(ReplyText::colour(N), QColor(0xFF, 0x95, 0x00));
  EXPECT_EQ(ReplyText::colour(K), QColor(0xFF, 0x2D, 0x55));
  EXPECT_EQ(ReplyText::colour(S), QColor(0x28, 0xCD, 0x41));
  EXPECT_EQ(ReplyText::colour(C), QColor(0x8E, 0x8E, 0x93));
}

class CopyActionTest : public ::testing::Test {
 protected:
  void SetUp() override { CopyAction::useClock(&clock); }
  void TearDown() override { CopyAction::useClock(nullptr); }
  ManualClock clock;
};

TEST_F(CopyActionTest, ReplacesWhatTheClipboardHeldWithPlainText) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  for (const QString& text : {QStringLiteral("let x = 1\n"), QString()}) {
    auto* other = new QMimeData;  // what another program left there
    other->setHtml(QStringLiteral("<b>old</b>"));
    other->setData(QStringLiteral("application/x-other"), "bytes");
    clipboard->setMimeData(other, QClipboard::Clipboard);

    CopyAction action;
    action.copy(text);
    const QMimeData* now = clipboard->mimeData(QClipboard::Clipboard);
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now->hasText());
    EXPECT_EQ(now->text(), text);
    EXPECT_FALSE(now->hasHtml());
    EXPECT_FALSE(now->hasFormat(QStringLiteral("application/x-other")));
    EXPECT_TRUE(action.copied());
  }
}

TEST_F(CopyActionTest, TheFirstClicksWaitClearsTheMark) {
  CopyAction action;
  int changes = 0;
  QObject::connect(&action, &CopyAction::copiedChanged, [&] { ++changes; });
  EXPECT_FALSE(action.copied());
  action.copy(QStringLiteral("a"));
  EXPECT_TRUE(action.copied());
  clock.advance(std::chrono::milliseconds(1000));
  action.copy(QStringLiteral("b"));  // copies again
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("b"));
  EXPECT_TRUE(action.copied());
  clock.advance(std::chrono::milliseconds(499));
  EXPECT_TRUE(action.copied());
  clock.advance(std::chrono::milliseconds(1));  // 1.5 s after the first click
  EXPECT_FALSE(action.copied());
  clock.advance(std::chrono::milliseconds(1000));  // the second click's wait changes nothing
  EXPECT_FALSE(action.copied());
  EXPECT_EQ(changes, 2);

  // clicks in quick succession: the last text is there
  for (int i = 0; i < 5; ++i) action.copy(QString::number(i));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("4"));
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_FALSE(action.copied());
}

TEST_F(CopyActionTest, AnActionGoneBeforeItsWaitEndsChangesNothing) {
  auto action = std::make_unique<CopyAction>();
  action->copy(QStringLiteral("x"));
  EXPECT_EQ(clock.pendingWaits(), 1);
  action.reset();
  EXPECT_EQ(clock.pendingWaits(), 0);
  clock.advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("x"));
}

}  // namespace
}  // namespace vl::app

// Readable model names, one-line tool summaries and the change lines of editing tools,
// with characters counted as the reader sees them.
#include <gtest/gtest.h>

#include <string>

#include <QTextBoundaryFinder>

#include "sessions/TextCut.h"
#include "sessions/ToolText.h"
#include "store/Json.h"

using namespace vl::app;

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

QString repeated(const QString& s, int n) { return s.repeated(n); }

// Members are assigned one by one, so a repeated key would keep its last value. A nullptr becomes
// a JSON null, which is a present member and not an absent one.
Json object(std::initializer_list<std::pair<const char*, Json>> members) {
  Json o = Json::object();
  for (const auto& [k, v] : members) o[k] = v;
  return o;
}

std::string utf8(const QString& s) { return s.toStdString(); }

}  // namespace

TEST(SessionToolText, ModelDisplayNames) {
  // The name is lower-cased, a leading "claude-" and the bracketed note are taken off, and the
  // rest is split at "-". The first piece gets a capital and the numeric ones are joined with
  // dots, so "claude-haiku-4-5-123456" gives "Haiku 4.5": numbers of six or more digits are left
  // out, while 12345 stays. A leading "+" is allowed in a number, but "v2" is skipped. Only a note
  // with 1m adds "(1M)". If no piece is left, the input comes back unchanged, its case included.
  const std::pair<const char*, const char*> cases[] = {
      {"claude-opus-4-1", "Opus 4.1"},
      {"claude-sonnet-4-5[1m]", "Sonnet 4.5 (1M)"},
      {"claude-haiku-4-5-123456", "Haiku 4.5"},
      {"claude-sonnet-4-5-20250929", "Sonnet 4.5"},
      {"sonnet[1m]", "Sonnet (1M)"},
      {"sonnet[2m]", "Sonnet"},
      {"opus[beta-1M]", "Opus (1M)"},  // the note is looked for after lower-casing
      {"opus", "Opus"},
      {"default", "Default"},
      {"Claude-HAIKU-3", "Haiku 3"},
      {"x-123456-7", "X 7"},
      {"x-12345-7", "X 12345.7"},
      {"x-+5-v2-0", "X +5.0"},
      {"x-+-5", "X 5"},
      {"--opus--4--", "Opus 4"},
      {"[1m]", "[1m]"},
      {"claude-", "claude-"},
      {"CLAUDE-[1M]", "CLAUDE-[1M]"},
      {"-", "-"},
      {"", ""},
      {"\u00e9clair-2", "\u00c9clair 2"},
      {"e\u0301clair-2", "E\u0301clair 2"},  // a decomposed first letter keeps its mark
      {"x-\u0661\u0662", "X"},               // only ASCII digits make a version
  };
  for (const auto& [id, name] : cases) {
    EXPECT_EQ(modelDisplayName(QString::fromUtf8(id)), QString::fromUtf8(name)) << id;
  }
}

TEST(SessionToolText, SummariesTakeTheToolsKeysInOrder) {
  // With no description present, the prompt is taken before the path.
  const Json both = object({{"prompt", "the prompt"}, {"path", "/p"}});
  struct Case {
    const char* tool;
    Json input;
    const char* summary;
  };
  // Bash looks at its command alone: an empty or non-string one gives an empty summary and does
  // not fall back to the description. The file tools do fall back, from file_path to
  // notebook_path, when the first is empty or not a string. Tools without keys of their own try
  // the description first and pass over a null one. Input that is not an object gives an empty
  // summary.
  const Case cases[] = {
      {"Bash", object({{"command", "ls -la"}, {"description", "list"}}), "ls -la"},
      {"Bash", object({{"command", ""}, {"description", "list"}}), ""},
      {"Bash", object({{"command", 7}, {"description", "list"}}), ""},
      {"bash", object({{"command", "ls"}, {"description", "list"}}), "list"},  // names match exactly
      {"Read", object({{"file_path", "/etc/hosts"}}), "/etc/hosts"},
      {"NotebookEdit", object({{"file_path", ""}, {"notebook_path", "/n.ipynb"}}), "/n.ipynb"},
      {"Edit", object({{"file_path", Json::array({"/a"})}, {"notebook_path", "/b"}}), "/b"},
      {"Grep", object({{"pattern", "TODO"}, {"path", "/src"}}), "TODO"},
      {"Glob", object({{"path", "/src"}}), ""},
      {"WebFetch", object({{"url", "https://example.org"}, {"prompt", "read"}}), "https://example.org"},
      {"WebSearch", object({{"query", "qt grapheme"}}), "qt grapheme"},
      {"Task", both, "the prompt"},
      {"Task", object({{"description", "Explore"}, {"prompt", "p"}}), "Explore"},
      {"mcp__x", object({{"query", "q"}, {"description", nullptr}}), "q"},
      {"Other", object({}), ""},
      {"Other", Json::array({"x"}), ""},
      {"Other", Json("text"), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toolSummary(QString::fromUtf8(c.tool), c.input), QString::fromUtf8(c.summary)) << c.tool << " " << c.input.dump();
  }
}

TEST(SessionToolText, SummariesStopAtThreeHundredCharactersWithoutSplittingOne) {
  const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character, 8 units
  const QString decomposed = QStringLiteral("e\u0301");                                 // one character, 2 units
  const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");                         // one character
  const QString hebrew = QStringLiteral("\u05E9\u05DC\u05D5\u05DD");                   // four characters
  struct Case {
    const char* what;
    QString command;
    QString summary;
  };
  // Exactly 300 characters pass unchanged; from 301 on, the first 300 stay and the ellipsis comes
  // on top. The Hebrew word has four characters, so 76 copies make 304 and 75 are kept. In the
  // long cluster "x" and its 5000 marks count once, which leaves room for 299 of the "y". With 299
  // "a" before the decomposed letter, a cut at 300 code units would separate the "e" from its
  // mark.
  const Case cases[] = {
      {"300 ASCII characters", repeated(QStringLiteral("a"), 300), repeated(QStringLiteral("a"), 300)},
      {"301 ASCII characters", repeated(QStringLiteral("a"), 301), repeated(QStringLiteral("a"), 300) + kEllipsis},
      {"300 family emoji", repeated(family, 300), repeated(family, 300)},
      {"301 family emoji", repeated(family, 301), repeated(family, 300) + kEllipsis},
      {"a cut just before a combining mark keeps the mark", repeated(QStringLiteral("a"), 299) + decomposed + QStringLiteral("b"),
       repeated(QStringLiteral("a"), 299) + decomposed + kEllipsis},
      {"300 decomposed letters", repeated(decomposed, 300), repeated(decomposed, 300)},
      {"flags", repeated(flag, 301), repeated(flag, 300) + kEllipsis},
      {"right-to-left text", repeated(hebrew, 76), repeated(hebrew, 75) + kEllipsis},
      {"a very long cluster", QStringLiteral("x") + repeated(QStringLiteral("\u0301"), 5000) + repeated(QStringLiteral("y"), 300),
       QStringLiteral("x") + repeated(QStringLiteral("\u0301"), 5000) + repeated(QStringLiteral("y"), 299) + kEllipsis},
      {"precomposed and decomposed count alike", repeated(QStringLiteral("\u00e9"), 150) + repeated(decomposed, 151),
       repeated(QStringLiteral("\u00e9"), 150) + repeated(decomposed, 150) + kEllipsis},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toolSummary(QStringLiteral("Bash"), object({{"command", utf8(c.command)}})), c.summary) << c.what;
  }
}

TEST(SessionToolText, CharacterCutCountsWholeClusters) {
  const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
  struct Case {
    QString text;
    qsizetype count;
    qsizetype cut;
  };
  // The result is an index in UTF-16 units, or -1 when the text has no more than `count`
  // characters and needs no cut. In the last row "a" takes one unit and the emoji two, so the cut
  // after two characters is at 3. A count of 0 cuts at 0, but an empty text gives -1 even then.
  const Case cases[] = {
      {QString(), 0, -1},
      {QString(), 3, -1},
      {QStringLiteral("ab"), 0, 0},
      {QStringLiteral("ab"), 2, -1},
      {QStringLiteral("abc"), 2, 2},
      {family + QStringLiteral("x"), 1, 8},
      {QStringLiteral("\r\nx"), 1, 2},
      {QStringLiteral("a\U0001F600b"), 2, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(characterCut(c.text, c.count), c.cut) << c.text.toStdString() << " " << c.count;
  }
}

TEST(SessionToolText, CharacterCutReadingAWindowAgreesWithReadingTheWholeText) {
  // the cut reads a growing leading window; each window end must never count as a boundary
  auto wholeText = [](const QString& text, qsizetype count) -> qsizetype {
    // This slow reference visits the boundaries of the full text in one pass. A boundary at the
    // very end means that nothing is left to cut off, hence -1. A count of 0 would never match
    // here, so the counts below start at 1.
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    for (qsizetype p = f.toNextBoundary(); p != -1; p = f.toNextBoundary())
      if (p > 0 && ++seen == count) return p < text.size() ? p : -1;
    return -1;
  };
  // In these texts a boundary depends on neighbouring code points, so a window that ends between
  // them could show a false one. The 901 regional indicators pair from the start and leave the
  // last alone, 451 characters in all. The leading "a" in the next text shifts the pairs by one
  // unit.
  const QString texts[] = {
      repeated(QStringLiteral("\U0001F1E6"), 901),  // regional indicators pair up from the start
      QStringLiteral("a") + repeated(QStringLiteral("\U0001F1E6"), 900),
      repeated(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D"), 300),
      repeated(QStringLiteral("e\u0301\u0302"), 400),
      repeated(QStringLiteral("\u1100\u1161\u11A8"), 400),  // Hangul syllables from jamo
      repeated(QStringLiteral("\r\n"), 500),
      repeated(QStringLiteral("x\U0001F3FB"), 400),  // a letter and a skin-tone modifier
      QStringLiteral("\u0915\u094D\u0937") + repeated(QStringLiteral("\u05E9"), 700),
  };
  for (const QString& text : texts) {
    // The counts lie on and beside 16, 64, 300 and 900, and 1200 is more than the characters in
    // any of these texts, which covers the -1 result.
    for (qsizetype count : {1, 2, 15, 16, 17, 63, 64, 65, 299, 300, 301, 450, 899, 900, 901, 1200}) {
      EXPECT_EQ(characterCut(text, count), wholeText(text, count)) << text.size() << " units, " << count;
    }
  }
}

TEST(SessionToolText, PrefixedLinesKeepEveryPiece) {
  struct Case {
    Json value;  // null: no member at all
    QStringList lines;
  };
  // An absent, empty or non-string value acts as an empty text, which is still one line holding
  // just the prefix. Every line feed adds a line, so "a\n" gives two and "\n\n" three. Only the
  // line feed splits: a carriage return stays at the end of its line.
  const Case cases[] = {
      {Json(), {QStringLiteral("+")}},
      {Json(""), {QStringLiteral("+")}},
      {Json(12), {QStringLiteral("+")}},
      {Json("a\nb"), {QStringLiteral("+a"), QStringLiteral("+b")}},
      {Json("a\n"), {QStringLiteral("+a"), QStringLiteral("+")}},
      {Json("\n\n"), {QStringLiteral("+"), QStringLiteral("+"), QStringLiteral("+")}},
      {Json("a\r\nb"), {QStringLiteral("+a\r"), QStringLiteral("+b")}},
  };
  for (const Case& c : cases) {
    // The null value stands for an absent member and is passed as a null pointer, which
    // prefixedLines has to accept.
    EXPECT_EQ(prefixedLines(c.value.is_null() ? nullptr : &c.value, u'+'), c.lines) << c.value.dump();
  }
}

TEST(SessionToolText, DetailsOfEditingTools) {
  struct Case {
    const char* tool;
    Json input;
    std::optional<QString> detail;
  };
  const Json edit = object({{"old_string", "a"}, {"new_string", "b"}});
  // The old lines come first with "-", then the new ones with "+"; a missing or non-string side
  // still gives its bare prefix. A "MultiEdit" puts an ellipsis line between its edits, not after
  // the last. Its list must be a non-empty array of objects: one stray string among the edits
  // drops the whole detail, while an empty object counts as an edit with both sides missing. Tool
  // names match with case, so "edit" has no detail.
  const Case cases[] = {
      {"Edit", object({{"old_string", "a\nb"}, {"new_string", "c"}}), QStringLiteral("-a\n-b\n+c")},
      {"Edit", object({{"new_string", "c"}}), QStringLiteral("-\n+c")},
      {"Edit", object({{"old_string", 5}, {"new_string", Json::array()}}), QStringLiteral("-\n+")},
      {"Edit", object({}), QStringLiteral("-\n+")},
      {"Write", object({{"content", "x\n"}}), QStringLiteral("+x\n+")},
      {"Write", object({{"file_path", "/f"}}), QStringLiteral("+")},
      {"MultiEdit", object({{"edits", Json::array({edit, object({{"old_string", "c"}, {"new_string", "d\ne"}})})}}),
       QStringLiteral("-a\n+b\n\u2026\n-c\n+d\n+e")},
      {"MultiEdit", object({{"edits", Json::array({edit})}}), QStringLiteral("-a\n+b")},
      {"MultiEdit", object({{"edits", Json::array()}}), std::nullopt},
      {"MultiEdit", object({}), std::nullopt},
      {"MultiEdit", object({{"edits", edit}}), std::nullopt},
      {"MultiEdit", object({{"edits", Json::array({edit, "x"})}}), std::nullopt},
      {"MultiEdit", object({{"edits", Json::array({object({})})}}), QStringLiteral("-\n+")},
      {"Read", object({{"old_string", "a"}}), std::nullopt},
      {"edit", edit, std::nullopt},
      {"Edit", Json::array(), QStringLiteral("-\n+")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toolDetail(QString::fromUtf8(c.tool), c.input), c.detail) << c.tool << " " << c.input.dump();
  }
}

TEST(SessionToolText, DetailsStopAtThreeHundredLinesAndCountTheRest) {
  // The line feed goes in front of each number except the first, so the text has exactly n lines
  // and no empty one at the end.
  auto lines = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "\n" : "") + std::to_string(i);
    return s;
  };
  // The closing count is an extra line beyond those kept, so a shortened detail has 301 lines. Its
  // wording is fixed: for 301 input lines it reads "1 more lines".
  auto expected = [](int kept, int more) {
    QStringList l;
    for (int i = 0; i < kept; ++i) l << QStringLiteral("+") + QString::number(i);
    if (more) l << QStringLiteral("\u2026 ") + QString::number(more) + QStringLiteral(" more lines");
    return l.join(u'\n');
  };
  struct Case {
    int lines;
    int kept;
    int more;
  };
  // The pair 300 and 301 marks the limit itself, and the largest case shows that the remainder is
  // still counted exactly far past it, 100000 - 300 = 99700.
  for (const Case& c : {Case{300, 300, 0}, Case{301, 300, 1}, Case{312, 300, 12}, Case{100000, 300, 99700}}) {
    EXPECT_EQ(toolDetail(QStringLiteral("Write"), object({{"content", lines(c.lines)}})), expected(c.kept, c.more)) << c.lines;
  }

  // the limit counts every group of a "MultiEdit", its "…" lines included
  Json edits = Json::array();
  // Each edit gives two lines and, except for the last, a separator, which makes 599 lines. The
  // first hundred edits with their separators fill 300 lines, so index 299 holds an ellipsis.
  for (int i = 0; i < 200; ++i) edits.push_back(object({{"old_string", "o"}, {"new_string", "n"}}));
  const std::optional<QString> multi = toolDetail(QStringLiteral("MultiEdit"), object({{"edits", edits}}));
  // The value is dereferenced next, so the test has to stop here if there is none.
  ASSERT_TRUE(multi.has_value());
  const QStringList got = multi->split(u'\n');
  ASSERT_EQ(got.size(), 301);
  EXPECT_EQ(got[299], QStringLiteral("\u2026"));  // the 100th group starts at line 300
  EXPECT_EQ(got.back(), QStringLiteral("\u2026 299 more lines"));  // 200 * 2 + 199 - 300

  // an edit whose old text alone runs past the limit still counts its new lines
  const std::optional<QString> edit =
      toolDetail(QStringLiteral("Edit"), object({{"old_string", lines(400)}, {"new_string", "a\nb"}}));
  ASSERT_TRUE(edit.has_value());
  // The old text gives 400 lines and the new text 2, so 402 - 300 = 102 are left over.
  EXPECT_TRUE(edit->endsWith(QStringLiteral("\n\u2026 102 more lines")));
}

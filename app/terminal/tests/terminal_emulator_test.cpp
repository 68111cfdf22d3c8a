// The emulator's cells, scrollback, answers and sizes, from fixture byte streams.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "TerminalTestSupport.h"
#include "terminal/TerminalEmulator.h"

using vl::app::TerminalEmulator;
using termtest::cellText;
using termtest::fixture;
using termtest::rowText;

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Gives nullopt for a default colour. That check has to come before toRgb, or a cell without a set
// colour would be compared by whatever RGB the default stands for. `c` is a copy, so the
// conversion leaves the caller's cell alone.
std::optional<Rgb> colour(const TerminalEmulator& t, VTermColor c, bool fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return std::nullopt;
  t.toRgb(&c);
  return Rgb{c.rgb.red, c.rgb.green, c.rgb.blue};
}

// Colours are compared as text so that a failure prints them readably: Rgb{224, 0, 0} gives
// "224,0,0", and nullopt gives "default", which no RGB value can equal.
std::string show(const std::optional<Rgb>& c) {
  return c ? std::to_string(c->r) + "," + std::to_string(c->g) + "," + std::to_string(c->b) : "default";
}

// An empty fg or bg expects the default colour. The table below fills this by position, so in `{},
// {}, false, false, false, true` the fourth flag is reverse, and a number after the four flags is
// the width. An empty text is a cell without a character, which is not the same as " ".
struct ExpectedCell {
  int row, col;
  const char* text;
  std::optional<Rgb> fg, bg;
  bool bold = false, italic = false, underline = false, reverse = false;
  int width = 1;
};


TEST(TerminalScreenFixture, CellsAfterColoursMovesWrapWideAndAltScreen) {
  TerminalEmulator t(6, 20);
  std::string out;
  t.setOutputSink([&](const char* s, std::size_t n) { out.append(s, n); });
  t.write(fixture("screen.vt"));

  const Rgb red{224, 0, 0}, green{0, 224, 0}, blue{0, 0, 224}, orange{255, 135, 0};
  const ExpectedCell cells[] = {
      {0, 0, "R", red, {}},
      {0, 1, "G", red, green},
      {0, 2, "O", orange, {}},
      {0, 3, "\u2588", Rgb{10, 200, 30}, {}},
      {0, 4, "V", {}, {}, false, false, false, true},
      {0, 5, "b", {}, {}, true},
      {0, 6, "i", {}, {}, false, true},
      {0, 7, "u", {}, {}, false, false, true},
      {0, 8, "", {}, {}},
      {1, 9, "X", {}, {}},  // CUP 2;10
      {2, 0, " ", {}, blue},
      {2, 1, " ", {}, orange},
      {2, 2, " ", {}, Rgb{1, 2, 3}},
      {3, 14, "a", {}, {}},
      {3, 19, "f", {}, {}},
      {4, 0, "g", {}, {}},  // wrapped at the right margin
      {4, 2, "i", {}, {}},
      {5, 0, "\u4e2d", {}, {}, false, false, false, false, 2},
      {5, 1, "<cont>", {}, {}},
      {5, 2, "z", {}, {}},
  };
  for (const ExpectedCell& e : cells) {
    SCOPED_TRACE("row " + std::to_string(e.row) + " col " + std::to_string(e.col));
    VTermScreenCell c = t.cell(e.row, e.col);
    EXPECT_EQ(cellText(t, e.row, e.col), e.text);
    EXPECT_EQ(show(colour(t, c.fg, true)), show(e.fg));
    EXPECT_EQ(show(colour(t, c.bg, false)), show(e.bg));
    EXPECT_EQ(bool(c.attrs.bold), e.bold);
    EXPECT_EQ(bool(c.attrs.italic), e.italic);
    EXPECT_EQ(c.attrs.underline != 0, e.underline);
    EXPECT_EQ(bool(c.attrs.reverse), e.reverse);
    EXPECT_EQ(int(c.width), e.width);
  }
  // the alternate screen left nothing behind, and the cursor came back after "z"
  for (int row = 0; row < t.rows(); ++row) EXPECT_EQ(t.lineText(row).indexOf(QStringLiteral("ALT")), -1) << row;
  EXPECT_FALSE(t.altScreen());
  // Row 5 holds a two-column glyph in columns 0 and 1 and "z" in column 2, so the cursor waits in
  // column 3.
  EXPECT_EQ(t.cursor().row, 5);
  EXPECT_EQ(t.cursor().col, 3);
  EXPECT_EQ(t.scrollbackSize(), 0u);
  EXPECT_EQ(out, "");
}

TEST(TerminalScrollback, KeepsTheNewestTenThousandLines) {
  TerminalEmulator t(24, 80);
  std::string text;
  // Each line ends in a line feed, so the last of the 24 rows is left empty and the screen shows
  // 23 lines: 10050 - 23 = 10027 have scrolled off.
  for (int i = 0; i < 10050; ++i) text += "line " + std::to_string(i) + "\r\n";
  t.write(text);
  // 10027 lines left the screen; the oldest 27 of them are gone
  ASSERT_EQ(t.scrollbackSize(), TerminalEmulator::kScrollbackLimit);
  // Negative rows address the scrollback, -1 being the newest line and -10000 the oldest one kept.
  EXPECT_EQ(rowText(t, -10000), "line 27");
  EXPECT_EQ(rowText(t, -1), "line 10026");
  EXPECT_EQ(rowText(t, 0), "line 10027");
  // Line numbers run on without a gap from the scrollback into the screen, also once old lines
  // have been dropped.
  EXPECT_EQ(t.lineId(-1) + 1, t.lineId(0));
}

TEST(TerminalScrollback, AlternateScreenPushesNothingAndRestoresTheMainScreen) {
  TerminalEmulator t(5, 20);
  t.write("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix");
  const std::size_t before = t.scrollbackSize();
  // Six lines on five rows, the last without a line feed: just "one" has scrolled off.
  ASSERT_EQ(before, 1u);
  std::string alt = "\x1b[?1049h";
  // On the main screen these would push 96 lines: 100 lines and the empty row after them, less the
  // five rows that stay.
  for (int i = 0; i < 100; ++i) alt += "alt " + std::to_string(i) + "\r\n";
  t.write(alt);
  EXPECT_TRUE(t.altScreen());
  EXPECT_EQ(t.scrollbackSize(), before);
  t.write("\x1b[?1049l");
  EXPECT_FALSE(t.altScreen());
  EXPECT_EQ(t.scrollbackSize(), before);
  EXPECT_EQ(rowText(t, -1), "one");
  EXPECT_EQ(rowText(t, 4), "six");
}

TEST(TerminalSize, ShrinkPushesLinesAndGrowBringsThemBack) {
  TerminalEmulator t(24, 80);
  std::string text;
  // The last line gets no line feed, so the 24 lines fill the screen exactly and nothing has
  // scrolled yet.
  for (int i = 1; i <= 24; ++i) text += std::to_string(i) + (i < 24 ? "\r\n" : "");
  t.write(text);
  ASSERT_TRUE(t.resize(10, 40));
  // 24 - 10 = 14 lines leave at the top, so "15" becomes row 0. Growing back takes the same 14 out
  // of the scrollback again.
  EXPECT_EQ(t.scrollbackSize(), 14u);
  EXPECT_EQ(rowText(t, 0), "15");
  ASSERT_TRUE(t.resize(24, 80));
  EXPECT_EQ(t.scrollbackSize(), 0u);
  EXPECT_EQ(rowText(t, 0), "1");
  EXPECT_EQ(rowText(t, 23), "24");
}

TEST(TerminalSize, SizesBelowOneCellNeverReachTheTerminal) {
  TerminalEmulator t(24, 80);
  for (auto [rows, cols] : {std::pair{0, 80}, {24, 0}, {0, 0}, {-1, -5}, {24, 80}}) {
    // The last pair is the size the terminal already has, so false means that nothing changed, not
    // just that the size was refused.
    EXPECT_FALSE(t.resize(rows, cols)) << rows << "x" << cols;
    EXPECT_EQ(t.rows(), 24);
    EXPECT_EQ(t.cols(), 80);
  }
  // one cell: a single column is widened (libvterm 0.1.4 crashes on a wide character there)
  ASSERT_TRUE(t.resize(1, 1));
  // CUP 5;5 lies outside this screen and is clamped to its last cell. The "x" found in column 1
  // shows that the widened screen has two columns.
  t.write("hello\r\n\xe4\xb8\xad wide \xe4\xb8\xad\x1b[5;5H\x1b[31mx");
  EXPECT_EQ(t.rows(), 1);
  EXPECT_EQ(t.cols(), TerminalEmulator::kMinCols);
  EXPECT_EQ(cellText(t, 0, 1), "x");
  // a storm of sizes, ending in a known one, with output between them
  std::mt19937 rng(42);
  // The remainders include 0, so refused sizes are mixed with accepted ones. The fixed seed makes
  // each run go through the same sizes.
  for (int i = 0; i < 2000; ++i) {
    t.resize(int(rng() % 60), int(rng() % 200));
    t.write("storm \xe4\xb8\xad\r\n");
  }
  t.resize(7, 33);
  // The storm leaves its text and its cursor wherever they ended, so the screen is erased and the
  // cursor sent home before the check.
  t.write("\x1b[2J\x1b[Hend");
  EXPECT_EQ(t.rows(), 7);
  EXPECT_EQ(t.cols(), 33);
  EXPECT_EQ(rowText(t, 0), "end");
}

TEST(TerminalAnswers, GoBackThroughTheOutputSink) {
  TerminalEmulator t(24, 80);
  std::string out;
  t.setOutputSink([&](const char* s, std::size_t n) { out.append(s, n); });
  t.write(fixture("answers.vt"));
  // The first answer is the device attributes reply, the second the cursor position report. The
  // report counts from 1: row 3, column 7 is the cell (2, 6).
  EXPECT_EQ(out, "\x1b[?1;2c\x1b[3;7R");
}

TEST(TerminalAnswers, TitleReportsTitlesAndClipboardWritesAreNotHonoured) {
  TerminalEmulator t(24, 80);
  std::string out;
  t.setOutputSink([&](const char* s, std::size_t n) { out.append(s, n); });
  t.write(fixture("not_honoured.vt"));
  // A title report would send text chosen by the output back through the sink, as if it had been
  // typed. The sink must therefore stay empty, and "ok" alone on the row shows that no part of a
  // sequence was printed there.
  EXPECT_EQ(out, "");
  EXPECT_EQ(rowText(t, 0), "ok");
}

TEST(TerminalBadInput, SurvivesAndRecovers) {
  std::mt19937 rng(7);
  std::string random(1 << 20, '\0');
  // The cast keeps the low eight bits, so control bytes, ESC and invalid UTF-8 all occur in the
  // mix.
  for (char& c : random) c = char(rng());
  std::string endlessOsc = "\x1b]2;" + std::string(1 << 20, 'a');
  // Like the OSC above and the DCS below, this has no final byte: the sequence is still open when
  // its last piece has been written.
  std::string endlessCsi = "\x1b[" + std::string(200000, '1') + ";" + std::string(100000, '9');
  std::string endlessDcs = "\x1bP" + std::string(1 << 20, 'q');
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"random bytes", random},
      {"invalid and cut UTF-8, cut escapes", fixture("broken.vt")},
      {"endless OSC", endlessOsc},
      {"endless CSI", endlessCsi},
      {"endless DCS", endlessDcs},
      {"repeat with nothing to repeat", "\x1b[5b\x1b[99999999999b"},
      {"lone combining mark, then repeat", "\xcc\x81\x1b[b"},
      {"huge parameters", "\x1b[99999999999;99999999999H\x1b[99999999999L\x1b[99999999999@\x1b[99999999999b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new emulator for each case, so that a state left open by one input can't hide or cause a
    // failure in the next.
    TerminalEmulator t(24, 80);
    std::string out;
    t.setOutputSink([&](const char* s, std::size_t n) { out.append(s, n); });
    // in pieces, so sequences are cut at block ends too
    for (std::size_t i = 0; i < c.bytes.size(); i += 4093) t.write(c.bytes.substr(i, 4093));
    // cancel whatever is open, reset, and the terminal shows text again
    t.write("\x18\x1b\\\x1b" "c\x1b[Hafter");
    // This holds only if the open sequence was really ended: inside an OSC or a DCS the text would
    // be swallowed instead of shown.
    EXPECT_EQ(rowText(t, 0), "after");
    EXPECT_LE(t.scrollbackSize(), TerminalEmulator::kScrollbackLimit);
  }
}

TEST(TerminalBadInput, HugeCsiParametersAreCutAlsoAcrossWrites) {
  TerminalEmulator t(24, 80);
  // The count is of further copies: one "x" and a repeat of 3 make four.
  t.write("x\x1b[3b");
  EXPECT_EQ(rowText(t, 0), "xxxx");
  // a repeat of 99999999999 becomes one of 9999 (it returns), split over two writes
  t.write("\x1b[2;1Hy\x1b[99");
  // The digits of the first number come as 2 and 9 in the two writes, so the digit count has to
  // outlive a write. The padded 0005;0003 still means row 5, column 3, which is the cell (4, 2).
  t.write("999999999b\x1b[H\x1b[2J\x1b[0005;0003Hz");
  EXPECT_EQ(cellText(t, 4, 2), "z");
}

TEST(TerminalBadInput, ArgumentsPastTheSixteenthAreDropped) {
  // a 17th argument makes libvterm 0.1.4 write past its array; a later key then crashes
  TerminalEmulator t(24, 80);
  // The SGR has 73 arguments, as each of the 70 further separators opens an empty one. In the CUP
  // the 16th argument is the 1 after 15, and the 7 is the 17th, which has to go without spoiling
  // the first two.
  t.write("\x1b[38;5;208" + std::string(70, ';') + "mx\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;1;7Hy");
  t.key(VTERM_KEY_UP, VTERM_MOD_NONE);
  EXPECT_EQ(cellText(t, 0, 0), "x");
  EXPECT_EQ(cellText(t, 0, 1), "y");  // the 16 arguments of CUP 1;2;...: row 1, column 2
}

TEST(TerminalBadInput, RepeatOfAZeroWidthGlyphIsDropped) {
  // each of these hangs libvterm 0.1.4 when it reaches it
  for (const char* s : {"x\r\xcc\x81\x1b[b", "x\x1b[5G\xcc\x81\x1b[3b", "\xe2\x80\x8b\x1b[b", "\xcc\x81\x1b[2b"}) {
    SCOPED_TRACE(s);
    TerminalEmulator t(24, 80);
    t.write(s);
    t.write("\x1b[H\x1b[2Jok");
    EXPECT_EQ(rowText(t, 0), "ok");
  }
  // a combining mark on a glyph keeps the repeat, and so do box lines
  TerminalEmulator t(24, 80);
  // Here the mark joins the "a", so what gets repeated is one column wide and the repeat can end.
  // The box line with a repeat of 3 gives the four on row 1.
  t.write("a\xcc\x81\x1b[2b\r\n\xe2\x94\x80\x1b[3b");
  EXPECT_EQ(rowText(t, 1), "\u2500\u2500\u2500\u2500");
}

TEST(TerminalBadInput, InvalidUtf8ShowsReplacementCharacters) {
  TerminalEmulator t(24, 80);
  // The literal is split because "b" is a hex digit and would be read as part of \xff. \xff never
  // occurs in UTF-8. \xc3 starts a two-byte character that "(" can't continue, so it becomes one
  // replacement character and the "(" is kept.
  t.write("a\xff" "b\xc3(c");
  EXPECT_EQ(cellText(t, 0, 0), "a");
  EXPECT_EQ(cellText(t, 0, 1), "\ufffd");
  EXPECT_EQ(cellText(t, 0, 2), "b");
  EXPECT_EQ(cellText(t, 0, 3), "\ufffd");
  EXPECT_EQ(cellText(t, 0, 4), "(");
}

TEST(TerminalBadInput, LinesOfAHundredThousandCharacters) {
  TerminalEmulator t(24, 80);
  std::string line(100000, 'x');
  t.write(line + "\r\n" + line + "\r\nend");
  // each line fills 1250 rows
  EXPECT_EQ(t.scrollbackSize(), 2500u - 23u);
  EXPECT_EQ(rowText(t, 23), "end");
  EXPECT_EQ(rowText(t, -1), std::string(80, 'x'));
}

TEST(TerminalBadInput, MegabytesOfTextInOneWrite) {
  // one ASCII byte first, so the two-byte characters straddle the emulator's inner pieces
  TerminalEmulator t(24, 80);
  std::string text = "x";
  for (int i = 0; i < 2'000'000; ++i) text += "\xc3\xa9";
  t.write(text + "\r\nend");
  EXPECT_EQ(rowText(t, 23), "end");
  std::string row;
  for (int i = 0; i < 80; ++i) row += "\xc3\xa9";
  EXPECT_EQ(rowText(t, 21), row);
  EXPECT_EQ(rowText(t, 22), "\xc3\xa9");  // 2,000,001 cells: one past 25,000 rows
  // A character cut in two at an inner boundary would show as U+FFFD, so none may be found in the
  // rows above "end".
  for (int r = 0; r < 23; ++r) EXPECT_EQ(rowText(t, r).find("\xef\xbf\xbd"), std::string::npos) << r;
}

TEST(TerminalBadInput, CharactersSplitBetweenWritesShowWhole) {
  // Characters of two, three and four bytes, so that a sequence is interrupted after each possible
  // number of bytes.
  for (const std::string ch : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
    SCOPED_TRACE(ch);
    TerminalEmulator t(24, 80);
    t.write(std::string("a"));
    for (char b : ch) t.write(std::string(1, b));
    t.write(std::string("b"));
    EXPECT_EQ(rowText(t, 0), "a" + ch + "b");
  }
  TerminalEmulator t(24, 80);
  t.write(std::string("a\xc3"));  // a start that never goes on
  // "z" can't continue the character that \xc3 began. The open byte becomes a replacement
  // character and the "z" is still shown, not taken along with it.
  t.write(std::string("z"));
  EXPECT_EQ(rowText(t, 0), "a\xef\xbf\xbdz");
}

TEST(TerminalBadInput, SequencesBehindBytesLibvtermSkipsAreGuardedToo) {
  // each of these crashes or hangs libvterm 0.1.4 when it reaches it unguarded
  std::string args24;
  // Gives "1;2;...;24" without a separator at the end, eight arguments more than the 16 that are
  // kept.
  for (int i = 1; i <= 24; ++i) args24 += std::to_string(i) + (i < 24 ? ";" : "");
  struct Case {
    const char* name;
    // Some cases need the narrow screen: with 10 columns, \x1b[10G is the last one, and a glyph
    // printed there leaves the cursor on it instead of past it.
    int rows, cols;
    std::string bytes;
  } cases[] = {
      {"DEL inside a CSI, then 24 arguments", 24, 80, "\x1b[\x7f" + args24 + "m"},
      {"CSI inside a CSI, DEL, 19 separators", 24, 80, "\x1b[\x1b[\x7f" + std::string(19, ';')},
      {"an intermediate before the CSI, 24 arguments", 24, 80, "\x1b \x1b[" + args24 + "m"},
      {"ESC intermediate [, 24 arguments", 24, 80, "\x1b#[" + args24 + "m"},
      {"24 arguments with C0 controls and DEL between", 24, 80, "\x1b[1;2;3\r;4;5\x7f;6;7\n;8;9;10;11;12;13;14;15;16;17;18;19;20m"},
      {"combining mark, then a repeat behind DEL", 24, 80, "\xcc\x81\x1b[\x7f" "5b"},
      {"combining mark after a glyph in the last column, then a repeat", 24, 10, "\x1b[10Ge\x1b[m\xcc\x81\x1b[5b"},
      {"the same through the ASCII set", 24, 10, "\x1b(B\x1b[10Ge\xcc\x81\x1b[5b"},
      {"a mark after a single shift, then a repeat", 24, 80, "x\x1bN\xcc\x81\x1b[3b"},
      {"a UTF-8 C1 control, then a repeat", 24, 80, "x\xc2\x80\x1b[5b"},
      {"a UTF-8 C1 control in the first column, then erases", 24, 80, "\xc2\x85\xc2\x85" "ab\x1b[K\x1b[1K"},
      {"a wide glyph repeated into the last column", 24, 10, "a\xe4\xb8\xad\x1b[9b"},
      {"a wide glyph repeated from the last column", 24, 10, "\xe4\xb8\xad\x1b[10G\x1b[b"},
      {"fifty voiced sound marks on one glyph", 24, 80, "\xe3\x81\x8b" + [] {
         std::string marks;
         for (int i = 0; i < 50; ++i) marks += "\xe3\x82\x99";
         return marks;
       }()},
      {"a voiced sound mark on a three-column screen", 24, 3, "\xe3\x81\x8b\xe3\x82\x99"},
      {"an ESC at the end of a string, ST in the next piece", 24, 80,
       "\x1b]2;" + std::string(4095, 't') + "\x1b" + "\\" + "\x1b]0;\x7f\x1b\x07\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalEmulator t(c.rows, c.cols);
    t.write(c.bytes);
    t.key(VTERM_KEY_UP, VTERM_MOD_NONE);  // a write past the argument array shows here
    // The inputs may leave text and cursor anywhere, so the check starts from a cleared screen. An
    // input that left a string open would swallow "ok".
    t.write("\x1b[H\x1b[2Jok");
    EXPECT_EQ(rowText(t, 0), "ok");
    EXPECT_GE(t.cursor().col, 0);
  }
}

// Arguments can only be cut correctly if the guard finds the start and end of a sequence where
// libvterm does. The bytes that end up as text, and the colour of the glyph after an SGR, show
// where it ended.
TEST(TerminalBadInput, TheGuardReadsSequencesAsLibvtermDoes) {
  struct Case {
    const char* name;
    std::string bytes;
    // The whole text of row 0. In "\x1b[31\x18mx", for example, CAN ends the CSI, so its "m" is no
    // longer a final byte and the row reads "mx".
    const char* row0;
    int redCol = -1;  // a cell that must be red (SGR 31)
  } cases[] = {
      {"DEL inside a CSI is skipped", "\x1b[3\x7f" "1mx", "x", 0},
      {"a C0 control inside a CSI acts at once", "ab\x1b[\r2Cx", "abx"},
      {"CAN ends a CSI unused", "\x1b[31\x18mx", "mx"},
      {"ESC inside a CSI starts a new one", "\x1b[5\x1b[31mx", "x", 0},
      {"a leader after an argument makes a CSI libvterm drops", "\x1b[1?31mx", "31mx"},
      {"0x9b is no CSI in UTF-8", "\x9b" "31mx", "\ufffd31mx"},
      {"SOS, PM and APC start no string", "\x1bXa\x1b^b\x1b_c\x1b\\d", "abcd"},
      {"an OSC ends at BEL, and a C0 control inside it acts", "\x1b]2;ti\rtle\x07x", "x"},
      {"an ESC inside an OSC leaves it for a new sequence", "\x1b]2;title\x1b[31mx", "x", 0},
      {"a DCS ends at ST", "a\x1bP$qm\x1b\\b", "ab"},
      {"ESC intermediate [ starts a CSI", "\x1b [31mx", "x", 0},
      {"a repeat after a string's content is of the glyph before it", "x\x1b]2;y\x07\x1b[2b", "xxx"},
      {"a repeat after APC content repeats that content", "x\x1b_y\x1b\\\x1b[2b", "xyyy"},
      {"leading zeros are one zero", "\x1b[" + std::string(300, '0') + "31mx", "x", 0},
      {"an argument's digits past the fourth are dropped", "\x1b[3199999mx", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalEmulator t(24, 80);
    std::string out;
    t.setOutputSink([&](const char* s, std::size_t n) { out.append(s, n); });
    t.write(c.bytes);
    EXPECT_EQ(rowText(t, 0), c.row0);
    // Cases without a redCol check the text alone. In the last one 3199999 is cut to 3199, which
    // is not 31, so its "x" is not expected to be red.
    if (c.redCol >= 0) {
      VTermColor fg = t.cell(0, c.redCol).fg;
      // The test for the default comes before toRgb converts the copy in place, so a default
      // colour can't pass by its RGB value.
      ASSERT_FALSE(VTERM_COLOR_IS_DEFAULT_FG(&fg));
      t.toRgb(&fg);
      EXPECT_EQ(fg.rgb.red, 224);
    }
  }
}

TEST(TerminalBadInput, WideMarksAndC1ControlsTakeTheirOwnCells) {
  TerminalEmulator t(24, 80);
  // libvterm counts the voiced sound mark two cells on top of its glyph: it shows spacing
  t.write("\xe3\x81\x8b\xe3\x82\x99|x\xc2\x85y|\xe3\x80\xaa");
  EXPECT_EQ(rowText(t, 0), "\u304b\u309b|x\ufffdy|\ufffd");
  // Two columns for the kana, two for its spacing mark and one for each of the other six
  // characters: 10 in all. The C1 control and the tone mark each take a cell as U+FFFD.
  EXPECT_EQ(t.cursor().col, 10);
}

TEST(TerminalBadInput, RepeatsThatAreSafeStillRepeat) {
  struct Case {
    const char* name;
    // Two cases depend on this width. After "a" and one wide glyph the cursor is in column 3, and
    // a repeat of 9 is cut at the row's end: three more glyphs fill columns 3 to 8, and column 9
    // stays free as half a glyph can't go there.
    int cols;
    std::string bytes;
    const char* row0;
  } cases[] = {
      {"a glyph with its mark in one run", 80, "e\xcc\x81\x1b[2b", "e\u0301e\u0301e\u0301"},
      {"a wide glyph, up to the row's end", 10, "a\xe4\xb8\xad\x1b[9b", "a\u4e2d\u4e2d\u4e2d\u4e2d"},
      {"a wide glyph from an even distance", 10, "\xe4\xb8\xad\x1b[3b", "\u4e2d\u4e2d\u4e2d"},
      {"a glyph through a single shift", 80, "\x1b*0\x1bNq\x1b[2b", "\u2500\u2500\u2500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalEmulator t(24, c.cols);
    t.write(c.bytes);
    EXPECT_EQ(rowText(t, 0), c.row0);
  }
  // a glyph and its repeat split between writes; the count is of columns
  TerminalEmulator t(24, 80);
  t.write("\xe4\xb8");
  t.write("\xad\x1b[");
  // Four columns are two more glyphs of two columns each, three in all. The glyph must be
  // remembered although its bytes came in two writes, and so must the CSI that the second write
  // began.
  t.write("4b");
  EXPECT_EQ(rowText(t, 0), "\u4e2d\u4e2d\u4e2d");
}

TEST(TerminalSize, FewerRowsKeepTheCursorOnTheScreen) {
  // the cursor above rows with text that go to the scrollback
  for (auto [erase, bottomStays] : {std::pair{"\x1b[K", true}, {"\x1b[J", false}, {"\x1b[20X", true}, {"\x1b[1J", true},
                                    {"\x1b[2K", true}, {"\x1b[@", true}, {"\x1b[L", false}}) {
    SCOPED_TRACE(erase);
    TerminalEmulator t(10, 20);
    t.write("top\x1b[10;1Hbottom\x1b[2;3H");
    // Rows 7 to 9 are kept, which puts "bottom" on row 2. The cursor was on row 1, and moving it
    // up by the same seven rows would give -6, so it has to stop at row 0 while its column stays
    // 2.
    ASSERT_TRUE(t.resize(3, 20));
    EXPECT_EQ(t.cursor().row, 0);
    EXPECT_EQ(t.cursor().col, 2);
    t.write(erase);
    t.write("x");
    // \x1b[J erases everything below the cursor, and \x1b[L pushes the last of the three rows off
    // the screen. The other sequences act on the cursor's row or above it.
    EXPECT_EQ(rowText(t, 2), bottomStays ? "bottom" : "");
    EXPECT_EQ(cellText(t, 0, 2), "x");
  }
  // a resize in the middle of a string ends it there; the rest of it goes nowhere, the
  // controls inside it still act
  TerminalEmulator t(10, 20);
  t.write("\x1b[10;1Hbottom\x1b[2;3H\x1b]2;tit");
  ASSERT_TRUE(t.resize(3, 20));
  EXPECT_EQ(t.cursor().row, 0);
  // "le" and "x" still belong to the title and are not printed, but the carriage return between
  // them moves the cursor to column 0. BEL then ends the string, and "y" goes into the erased row.
  t.write("le\rx\x07\x1b[Ky");
  EXPECT_EQ(cellText(t, 0, 0), "y");
  EXPECT_EQ(rowText(t, 2), "bottom");
  // the same with a scrolling region below the new bottom row, and line feeds in the string
  TerminalEmulator u(30, 20);
  u.write("\x1b[20;30r\x1b[30;1H3\x1b]0;t\x0b");
  ASSERT_TRUE(u.resize(1, 61));
  // \x0b moves down a line as "\n" does, inside the string too. On a screen of one row that
  // scrolls the "3" away, and the \xff bytes are string content, so only "z" is left.
  u.write("\x0b\x0b\n" + std::string(50, '\xff') + "\x0b\x07z");
  EXPECT_EQ(rowText(u, 0), "z");
  // a scrolling region below the new bottom row
  for (const char* region : {"\x1b[8;10r", "\x1b[8r", "\x1b[?69h\x1b[15;20s", "\x1b[?6h\x1b[8;10r"}) {
    SCOPED_TRACE(region);
    TerminalEmulator r(10, 20);
    r.write(std::string(region) + "\x1b[H\x1b[2Jtop\x1b[2;4H");
    ASSERT_TRUE(r.resize(3, 10));
    EXPECT_GE(r.cursor().row, 0);
    EXPECT_LT(r.cursor().row, 3);
    EXPECT_EQ(r.cursor().col, 3);
    // Four line feeds reach the bottom from any of the three rows, and scrolling by 5 moves the
    // text, not the cursor. "x" must therefore land on row 2, whatever became of the old region.
    r.write("\n\n\n\n\x1b[5Sx");
    EXPECT_EQ(r.cursor().row, 2);
  }
  // DECRC puts back a cursor saved before the screen got smaller
  TerminalEmulator s(24, 80);
  s.write("\x1b[20;70H\x1b" "7");
  ASSERT_TRUE(s.resize(5, 10));
  // The saved place is the cell (19, 69), and the restored cursor must be clamped to (4, 9). Both
  // erases start from the cursor, so they come before the "x" to use that position first.
  s.write("\x1b" "8\x1b[K\x1b[Jx");
  EXPECT_EQ(s.cursor().row, 4);
  EXPECT_EQ(cellText(s, 4, 9), "x");
}

TEST(TerminalDamage, ReportedOnceAfterChanges) {
  TerminalEmulator t(24, 80);
  (void)t.takeDamage();
  t.write("\x1b[5;1Hhello");
  TerminalEmulator::Damage d = t.takeDamage();
  EXPECT_TRUE(d.any);
  // endRow is one past the last changed row, so the two checks together say that row 4 is
  // included. The reported range may be larger.
  EXPECT_LE(d.firstRow, 4);
  EXPECT_GE(d.endRow, 5);
  // Taking the damage also clears it, so a second call without a write between them finds none.
  EXPECT_FALSE(t.takeDamage().any);
  t.write("");
  EXPECT_FALSE(t.takeDamage().any);
}

// Everything a cell holds, as one comparable text.
std::string cellState(const TerminalEmulator& t, int line, int col) {
  const VTermScreenCell c = t.cell(line, col);
  std::string s = cellText(t, line, col);
  // Tells an indexed colour from an RGB one and adds the raw type, which also holds the default
  // flags. Two cells that look alike but store their colours differently therefore count as
  // different.
  auto colourOf = [](VTermColor v) {
    if (VTERM_COLOR_IS_INDEXED(&v)) return "i" + std::to_string(v.indexed.idx) + "/" + std::to_string(v.type);
    return "r" + std::to_string(v.rgb.red) + "," + std::to_string(v.rgb.green) + "," + std::to_string(v.rgb.blue) +
           "/" + std::to_string(v.type);
  };
  const VTermScreenCellAttrs& a = c.attrs;
  s += "|" + std::to_string(c.width) + "|" + std::to_string(a.bold) + std::to_string(a.underline) +
       std::to_string(a.italic) + std::to_string(a.blink) + std::to_string(a.reverse) +
       std::to_string(a.strike) + std::to_string(a.font) + std::to_string(a.dwl) + std::to_string(a.dhl) + "|" +
       colourOf(c.fg) + "|" + colourOf(c.bg);
  return s;
}

// Writes `bytes` in `pieces` (sizes; the rest in one), each piece also cut after every
// carriage return when `lineEndsApart`: then no write holds a whole line end.
void writeIn(TerminalEmulator& t, const std::string& bytes, const std::vector<std::size_t>& pieces,
             bool lineEndsApart) {
  std::size_t at = 0;
  auto put = [&](std::size_t n) {
    // The clamp lets a caller pass more than is left: the last call, with the full size, writes
    // just the rest, or nothing if the pieces already covered it.
    const std::size_t end = std::min(bytes.size(), at + n);
    while (at < end) {
      std::size_t stop = end;
      if (lineEndsApart) {
        const std::size_t cr = bytes.find('\r', at);
        // The carriage return ends this write and the line feed starts the next: "ab\r\ncd" goes
        // out as "ab\r" and "\ncd".
        if (cr != std::string::npos && cr < end) stop = cr + 1;
      }
      t.write(bytes.data() + at, stop - at);
      at = stop;
    }
  };
  for (std::size_t n : pieces) put(n);
  put(bytes.size());
}

// The emulator fed `bytes` in `pieces`, against one fed the same pieces with every line end
// cut in two (which meets no whole line end in one write): screen, scrollback, line numbers,
// cursor, modes and answers must agree. `after` is written to both last, byte by byte.
void expectSameAsLineEndsApart(const std::string& bytes, int rows, int cols, const std::string& after = {},
                               const std::vector<std::size_t>& pieces = {}) {
  TerminalEmulator whole(rows, cols), apart(rows, cols);
  std::string answersWhole, answersApart;
  whole.setOutputSink([&](const char* s, std::size_t n) { answersWhole.append(s, n); });
  apart.setOutputSink([&](const char* s, std::size_t n) { answersApart.append(s, n); });
  writeIn(whole, bytes, pieces, false);
  writeIn(apart, bytes, pieces, true);
  // What `after` prints depends on state the cells don't show, such as the pen, a pending wrap or
  // the glyph a repeat would use. Writing it makes a difference there visible.
  for (char c : after) {
    whole.write(&c, 1);
    apart.write(&c, 1);
  }
  // The loop below uses the scrollback size of `whole` to index both emulators, so a mismatch has
  // to stop here. The assertion leaves this function only, and the calling test goes on.
  ASSERT_EQ(whole.scrollbackSize(), apart.scrollbackSize());
  // Full scrollbacks have the same size however many lines went through them, so the line numbers
  // are compared too.
  ASSERT_EQ(whole.lineId(0), apart.lineId(0));
  EXPECT_EQ(whole.cursor().row, apart.cursor().row);
  EXPECT_EQ(whole.cursor().col, apart.cursor().col);
  EXPECT_EQ(whole.cursorVisible(), apart.cursorVisible());
  EXPECT_EQ(whole.altScreen(), apart.altScreen());
  EXPECT_EQ(answersWhole, answersApart);
  int differences = 0;
  // Reports the first differing cell of a line and stops after five such lines, as one early slip
  // could otherwise fail on thousands.
  for (int line = -int(whole.scrollbackSize()); line < rows && differences < 5; ++line) {
    for (int col = 0; col < cols; ++col) {
      if (cellState(whole, line, col) == cellState(apart, line, col)) continue;
      ADD_FAILURE() << "line " << line << " col " << col << ": " << cellState(whole, line, col) << " against "
                    << cellState(apart, line, col);
      ++differences;
      break;
    }
  }
}

// Both ends are included: (1, 3, "q") gives "q1", "q2" and "q3", each with its line end.
std::string numberedLines(int from, int to, const std::string& prefix = {}) {
  std::string s;
  for (int i = from; i <= to; ++i) s += prefix + std::to_string(i) + "\r\n";
  return s;
}

std::string lineEnds(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\r\n";
  return s;
}

TEST(TerminalBulkLines, StreamsOfLinesEndAsTheyDoLineByLine) {
  const int many = int(TerminalEmulator::kScrollbackLimit) + 2000;  // some scroll out of the kept scrollback
  // As wide as the default screen of the cases: alone it fills a row without wrapping, and one
  // more character wraps.
  const std::string full(80, '#');
  struct Case {
    const char* name;
    std::string bytes;
    int rows = 24;
    int cols = 80;
  } cases[] = {
      {"a prompt, then more lines than the scrollback keeps", "$ seq\r\n" + numberedLines(1, many)},
      {"from the top of a cleared screen", "\x1b[2J\x1b[H" + numberedLines(1, 300)},
      {"coloured pen and background", "\x1b[31;44m" + numberedLines(1, 200) + "\x1b[0mend"},
      {"lines exactly a row wide, and wider ones that wrap",
       numberedLines(1, 40) + full + "\r\n" + full + "xyz\r\n" + numberedLines(1, 40) + full},
      {"empty lines past the scrollback, then a repeat", "text\r\n" + lineEnds(many) + "\x1b[3b"},
      {"text only early, then empty lines past the scrollback", numberedLines(1, 30) + lineEnds(many) + "\x1b[4b"},
      {"a scrolling region", "\x1b[5;20r\x1b[20;1H" + numberedLines(1, 100) + "\x1b[r"},
      {"left and right margins", "\x1b[?69h\x1b[10;40s\x1b[24;10H" + numberedLines(1, 100)},
      {"the alternate screen", "\x1b[?1049h" + numberedLines(1, 100) + "\x1b[?1049l" + numberedLines(1, 50)},
      {"line drawing characters", "\x1b(0" + numberedLines(1, 60, "lqk") + "\x1b(B" + numberedLines(1, 30)},
      {"a single shift before the lines", "\x1b*0\x1bN" + std::string("\r\n") + numberedLines(1, 60, "q")},
      {"insert mode, tabs, and non-ASCII between lines",
       "\x1b[4h" + numberedLines(1, 40, "\t") + "caf\xc3\xa9\r\n" + numberedLines(1, 40, "e\xcc\x81") + "\x1b[4l" +
           numberedLines(1, 40)},
      {"double-width bottom row", "\x1b[24;1H\x1b#6wide" + numberedLines(1, 40)},
      {"a line feed that also returns", "\x1b[20h" + numberedLines(1, 60) + "\x1b[20l"},
      {"a two-row screen", numberedLines(1, 500), 2, 10},
      {"a screen taller than the groups", numberedLines(1, 30000), 120, 30},
      {"lines cut by a lone carriage return", "a\rb\r\n\rc\r\r\n" + numberedLines(1, 60) + "\r"},
      {"a cursor report at the end", numberedLines(1, 100) + "\x1b[6n"},
      {"long lines that wrap, also past the scrollback",
       "\r\n" + [&] {
         std::string s;
         // Lengths go from 0 to 249, which on 80 columns is an empty line up to one of four rows.
         // The changing letter makes a misplaced line visible.
         for (int i = 0; i < many; ++i) s += std::string(std::size_t(i % 250), char('a' + i % 26)) + "\r\n";
         return s;
       }()},
      {"long lines with autowrap off, then on again",
       "\x1b[?25;7l" + numberedLines(1, 30, full + full) + "\x1b[?07h" + numberedLines(1, 30, full + full)},
      {"long lines after a soft reset", "\x1b[!p" + numberedLines(1, 30, full + "+") + "\x1b" "c" +
                                            numberedLines(1, 30, full + "+")},
      {"autowrap set with a sub-argument", "\x1b[?7:1h" + numberedLines(1, 30, full + "+")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The closing repeat should turn "after" into "afterrr", which needs the last glyph to be
    // remembered alike in both emulators.
    expectSameAsLineEndsApart(c.bytes, c.rows, c.cols, "\r\nafter\x1b[2b");
  }
}

// Random mixes of plain lines and everything that stops them, cut into random writes.
TEST(TerminalBulkLines, RandomStreamsCutAnywhereEndAsTheyDoLineByLine) {
  std::mt19937 rng(113);
  const char* pieces[] = {"\r\n",        "\r",      "\n",       "\x1b[31m", "\x1b[0m", "\x1b[H",     "\x1b[2J",
                          "\x1b[3;10r",  "\x1b[r",  "\x1b[?1049h", "\x1b[?1049l", "\t", "\xc3\xa9", "e\xcc\x81",
                          "\x1b[5b",     "\x1b(0",  "\x1b(B",    "\x1b[24;1H", "\x1b#6",  "\x1b[4h",    "\x1b[4l",
                          "\x1b]2;t\x07", "\x1b[?7l", "\x1b[?7h", "\x1b[K",   "\x1b" "8",  "\x1b" "7",
                          "\x1b[4m", "\x1b[7m", "\x1b[1;3m", "\x1b[44m", "\x1b[9m"};
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::string bytes;
    while (bytes.size() < 60000) {
      const unsigned r = rng() % 100;
      if (r < 80) {
        // About four in five picks are plain lines of 0 to 89 characters, so long runs of them
        // occur, and on the narrower screens many wrap.
        bytes += std::string(rng() % 90, char('a' + rng() % 26)) + "\r\n";
      } else {
        bytes += pieces[rng() % (sizeof pieces / sizeof *pieces)];
      }
    }
    // Rows run from 2 to 41 and columns from 2 to 101, so the emulator never has to widen the
    // screen and `cols` is its real width.
    const int rows = 2 + int(rng() % 40), cols = 2 + int(rng() % 100);
    std::vector<std::size_t> pieces;
    // Sizes of 1 to 5000 are added until they cover the stream, and the last may reach past its
    // end, which writeIn clamps. A cut can fall inside an escape sequence, a character or a line
    // end.
    for (std::size_t sum = 0; sum < bytes.size(); sum += pieces.back()) pieces.push_back(1 + rng() % 5000);
    expectSameAsLineEndsApart(bytes, rows, cols, "\r\nafter\x1b[2b", pieces);
  }
}

}  // namespace

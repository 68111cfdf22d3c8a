// The bytes that keys, pastes and mouse actions send, in the modes a program can set.
#include <gtest/gtest.h>

#include <string>

#include "TerminalTestSupport.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalKeys.h"

using vl::app::TerminalEmulator;
using vl::app::TerminalKeyAction;
using vl::app::translateKey;

namespace {

// Application cursor mode: an unmodified Up then sends ESC O A instead of ESC [ A, and Left and
// Home change in the same way.
const std::string kAppCursor = "\x1b[?1h";
const std::string kAppKeypad = "\x1b=";
const std::string kBracketed = "\x1b[?2004h";
// Mode 1000 asks for button presses and releases; mode 1006 picks the SGR encoding, where a press
// ends in M and a release in m.
const std::string kMouseSgr = "\x1b[?1000h\x1b[?1006h";

// Joins an emulator of 24 rows and 80 columns to a string that collects what it sends. The modes
// go in as program output, and out is cleared afterwards so that it holds just what the test's own
// action causes.
struct Recorder {
  TerminalEmulator term{24, 80};
  std::string out;
  explicit Recorder(const std::string& modes) {
    // The sink keeps a pointer to this object, so a Recorder has to stay where it was built.
    term.setOutputSink([this](const char* s, std::size_t n) { out.append(s, n); });
    term.write(modes);
    out.clear();
  }
};

// Makes control bytes readable in failure messages: ESC becomes \e, 0x03 becomes \x03 and 0x7f
// becomes \x7f. Bytes from 0x80 up pass through unchanged, so UTF-8 text keeps its form.
std::string visible(const std::string& s) {
  std::string v;
  // The unsigned type matters: as a negative char, the 0xc3 of an accented letter would count as
  // below 0x20 and index the digit string out of range.
  for (unsigned char c : s) {
    if (c == 0x1b) v += "\\e";
    else if (c < 0x20 || c == 0x7f) v += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else v += char(c);
  }
  return v;
}

struct KeyCase {
  const char* name;
  std::string modes;
  int key;
  Qt::KeyboardModifiers mods;
  QString text;
  // A std::string and not a C string, because Ctrl+Space sends one NUL byte, which a C string
  // would take for its end.
  std::string bytes;
};

}  // namespace

TEST(TerminalKeys, Table) {
  const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier,
                              alt = Qt::AltModifier, kp = Qt::KeypadModifier;
  // A modified key carries 1 plus the sum of Shift 1, Alt 2 and Ctrl 4: Ctrl+Right gives 1;5C and
  // Alt+Down 1;3B. With a modifier the ESC [ form stays even in application cursor mode. Ctrl with
  // a letter keeps the low five bits, so Z (0x5a) gives 0x1a, and Alt puts ESC in front.
  const KeyCase cases[] = {
      {"letter", "", Qt::Key_A, none, "a", "a"},
      {"shifted letter", "", Qt::Key_A, shift, "A", "A"},
      {"non-ASCII letter", "", Qt::Key_Eacute, none, QStringLiteral("\u00e9"), "\xc3\xa9"},
      {"shifted space", "", Qt::Key_Space, shift, " ", " "},
      {"Enter", "", Qt::Key_Return, none, "\r", "\r"},
      {"Tab", "", Qt::Key_Tab, none, "\t", "\t"},
      {"Shift+Tab", "", Qt::Key_Backtab, shift, "", "\x1b[Z"},
      {"Backspace", "", Qt::Key_Backspace, none, "\x08", "\x7f"},
      {"Escape", "", Qt::Key_Escape, none, "\x1b", "\x1b"},
      {"Up", "", Qt::Key_Up, none, "", "\x1b[A"},
      {"Up, application cursor", kAppCursor, Qt::Key_Up, none, "", "\x1bOA"},
      {"Left", "", Qt::Key_Left, none, "", "\x1b[D"},
      {"Left, application cursor", kAppCursor, Qt::Key_Left, none, "", "\x1bOD"},
      {"Shift+Up", "", Qt::Key_Up, shift, "", "\x1b[1;2A"},
      {"Ctrl+Right", "", Qt::Key_Right, ctrl, "", "\x1b[1;5C"},
      {"Ctrl+Right, application cursor", kAppCursor, Qt::Key_Right, ctrl, "", "\x1b[1;5C"},
      {"Alt+Down", "", Qt::Key_Down, alt, "", "\x1b[1;3B"},
      {"Home", "", Qt::Key_Home, none, "", "\x1b[H"},
      {"Home, application cursor", kAppCursor, Qt::Key_Home, none, "", "\x1bOH"},
      {"End", "", Qt::Key_End, none, "", "\x1b[F"},
      {"Insert", "", Qt::Key_Insert, none, "", "\x1b[2~"},
      {"Delete", "", Qt::Key_Delete, none, "", "\x1b[3~"},
      {"PageUp", "", Qt::Key_PageUp, none, "", "\x1b[5~"},
      {"Ctrl+PageDown", "", Qt::Key_PageDown, ctrl, "", "\x1b[6;5~"},
      {"F1", "", Qt::Key_F1, none, "", "\x1bOP"},
      {"Shift+F1", "", Qt::Key_F1, shift, "", "\x1b[1;2P"},
      {"F5", "", Qt::Key_F5, none, "", "\x1b[15~"},
      {"F12", "", Qt::Key_F12, none, "", "\x1b[24~"},
      {"Ctrl+F5", "", Qt::Key_F5, ctrl, "", "\x1b[15;5~"},
      {"Ctrl+C", "", Qt::Key_C, ctrl, "\x03", "\x03"},
      {"Ctrl+A", "", Qt::Key_A, ctrl, "\x01", "\x01"},
      {"Ctrl+Z", "", Qt::Key_Z, ctrl, "\x1a", "\x1a"},
      {"Ctrl+Space", "", Qt::Key_Space, ctrl, " ", std::string(1, '\0')},
      {"Ctrl+]", "", Qt::Key_BracketRight, ctrl, "\x1d", "\x1d"},
      {"Ctrl+Alt+X", "", Qt::Key_X, ctrl | alt, "", "\x1b\x18"},
      {"Alt+x", "", Qt::Key_X, alt, "x", "\x1bx"},
      {"Alt+Shift+X", "", Qt::Key_X, alt | shift, "X", "\x1bX"},
      {"Alt+x without text", "", Qt::Key_X, alt, "", "\x1bx"},
      {"keypad 5", "", Qt::Key_5, kp, "5", "5"},
      {"keypad 5, application keypad", kAppKeypad, Qt::Key_5, kp, "5", "\x1bOu"},
      {"keypad Enter, application keypad", kAppKeypad, Qt::Key_Enter, kp, "\r", "\x1bOM"},
      {"keypad Up (no Num Lock)", "", Qt::Key_Up, kp, "", "\x1b[A"},
      {"Shift alone", "", Qt::Key_Shift, shift, "", ""},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new emulator for each row keeps the modes of one case out of the next.
    Recorder r(c.modes);
    // translateKey sees no emulator, so its result cannot depend on the modes; sendKey has the
    // emulator and picks the form that fits them.
    vl::app::sendKey(r.term, translateKey(c.key, c.mods, c.text));
    EXPECT_EQ(visible(r.out), visible(c.bytes));
  }
}

// These combinations become actions for the view to carry out. sendKey answers false for them and
// writes nothing, which tells the caller that the program got no bytes.
TEST(TerminalKeys, TheViewsOwnKeysSendNothing) {
  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    TerminalKeyAction::Kind kind;
  } cases[] = {
      {Qt::Key_PageUp, Qt::ShiftModifier, TerminalKeyAction::Kind::ScrollPageUp},
      {Qt::Key_PageDown, Qt::ShiftModifier, TerminalKeyAction::Kind::ScrollPageDown},
      {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, TerminalKeyAction::Kind::Copy},
      {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, TerminalKeyAction::Kind::Paste},
      {Qt::Key_Insert, Qt::ShiftModifier, TerminalKeyAction::Kind::Paste},
  };
  for (const auto& c : cases) {
    Recorder r("");
    // The text is left empty, so the key and its modifiers alone must decide the action.
    TerminalKeyAction a = translateKey(c.key, c.mods, {});
    EXPECT_EQ(a.kind, c.kind) << c.key;
    EXPECT_FALSE(vl::app::sendKey(r.term, a));
    EXPECT_EQ(r.out, "");
  }
}

// A paste turns both LF and CR LF into a single CR, as the Enter key sends. In bracketed mode the
// text goes between ESC [200~ and ESC [201~, and an end marker inside the text is taken out, so
// the one that closes the paste is the last thing sent.
TEST(TerminalPaste, BracketedOnlyWhenTheProgramAskedForIt) {
  const struct {
    const char* name;
    std::string modes;
    std::string text;
    std::string bytes;
  } cases[] = {
      {"plain, line ends as Enter", "", "a\nb\r\nc", "a\rb\rc"},
      {"bracketed", kBracketed, "a\nb", "\x1b[200~a\rb\x1b[201~"},
      {"bracketed, switched off again", kBracketed + "\x1b[?2004l", "ls", "ls"},
      {"a pasted end marker cannot end the paste", kBracketed, "x\x1b[201~rm -rf ~\n",
       "\x1b[200~xrm -rf ~\r\x1b[201~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r(c.modes);
    r.term.paste(c.text);
    EXPECT_EQ(visible(r.out), visible(c.bytes));
  }
}

// Cells count from 0 in the calls and from 1 in the reports, column first: row 2, column 3 is sent
// as 4;3. The X10 form adds 32 to each number, so the column is 33 + 3 and the row 33 + 2. Its
// release is button code 3 (32 + 3 = 35), which does not say which button was let go.
TEST(TerminalMouse, ReportedOnlyWhenTheProgramAskedForIt) {
  const struct {
    const char* name;
    std::string modes;
    std::string bytes;
  } cases[] = {
      {"no mouse mode", "", ""},
      {"click mode, SGR encoding", kMouseSgr, "\x1b[<0;4;3M\x1b[<0;4;3m"},
      {"click mode, X10 encoding", "\x1b[?1000h", std::string("\x1b[M") + char(32) + char(33 + 3) + char(33 + 2) +
                                                       "\x1b[M" + char(35) + char(33 + 3) + char(33 + 2)},
      {"from the fixture", termtest::fixture("modes.vt"), "\x1b[<0;4;3M\x1b[<0;4;3m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r(c.modes);
    // The move sets the cell that the button calls then report, since they take no position. Mode
    // 1000 does not report motion, so the move itself adds no bytes.
    r.term.mouseMove(2, 3, VTERM_MOD_NONE);
    r.term.mouseButton(1, true, VTERM_MOD_NONE);
    r.term.mouseButton(1, false, VTERM_MOD_NONE);
    EXPECT_EQ(visible(r.out), visible(c.bytes));
  }
}

/*
 * Turns a Qt key press into one action: a named key or code points with modifiers for the emulator
 * to encode, or something the view does itself. translateKey tries the view's shortcuts first,
 * then the number pad, then named keys, and last plain characters, so an earlier match hides the
 * later ones. sendKey passes keys and characters to the emulator and returns false for the other
 * kinds, which leaves those to its caller. No state is kept between presses.
 */
#include "terminal/TerminalKeys.h"

#include "terminal/TerminalEmulator.h"

#include <QList>

namespace vl::app {

namespace {

VTermKey specialKey(int k) {
  switch (k) {
    case Qt::Key_Return: return VTERM_KEY_ENTER;
    case Qt::Key_Enter: return VTERM_KEY_ENTER;
    case Qt::Key_Tab: return VTERM_KEY_TAB;
    case Qt::Key_Backtab: return VTERM_KEY_TAB;
    case Qt::Key_Backspace: return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape: return VTERM_KEY_ESCAPE;
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
  }
  // Qt numbers its function keys in a row, so F5 gives 4 + 1 = 5; the + 1 is needed because
  // libvterm counts from function key 0.
  if (k >= Qt::Key_F1 && k <= Qt::Key_F35) return static_cast<VTermKey>(VTERM_KEY_FUNCTION(k - Qt::Key_F1 + 1));
  return VTERM_KEY_NONE;
}

// Keys of the number pad, which the program may switch to application mode.
VTermKey keypadKey(int k) {
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<VTermKey>(VTERM_KEY_KP_0 + (k - Qt::Key_0));
  switch (k) {
    case Qt::Key_Asterisk: return VTERM_KEY_KP_MULT;
    case Qt::Key_Plus: return VTERM_KEY_KP_PLUS;
    case Qt::Key_Comma: return VTERM_KEY_KP_COMMA;
    case Qt::Key_Minus: return VTERM_KEY_KP_MINUS;
    case Qt::Key_Period: return VTERM_KEY_KP_PERIOD;
    case Qt::Key_Slash: return VTERM_KEY_KP_DIVIDE;
    case Qt::Key_Enter: return VTERM_KEY_KP_ENTER;
    case Qt::Key_Equal: return VTERM_KEY_KP_EQUAL;
    // With Num Lock off the pad sends Home, arrows and the like; they end here and translateKey
    // looks them up in specialKey instead.
    default: return VTERM_KEY_NONE;
  }
}

}  // namespace

TerminalKeyAction translateKey(int qtKey, Qt::KeyboardModifiers mods, const QString& text) {
  TerminalKeyAction a;
  const bool shift = mods & Qt::ShiftModifier;
  const bool ctrl = mods & Qt::ControlModifier;
  const bool alt = mods & Qt::AltModifier;
  int m = VTERM_MOD_NONE;
  if (shift) m |= VTERM_MOD_SHIFT;
  if (ctrl) m |= VTERM_MOD_CTRL;
  if (alt) m |= VTERM_MOD_ALT;
  a.mod = static_cast<VTermModifier>(m);

  // the view's own keys
  if (shift && !ctrl && !alt && qtKey == Qt::Key_PageUp) {
    a.kind = TerminalKeyAction::Kind::ScrollPageUp;
    return a;
  }
  if (shift && !ctrl && !alt && qtKey == Qt::Key_PageDown) {
    a.kind = TerminalKeyAction::Kind::ScrollPageDown;
    return a;
  }
  // Shift is required: plain Ctrl+C must fall through to the Ctrl branch below and reach the
  // program.
  if (ctrl && shift && !alt && qtKey == Qt::Key_C) {
    a.kind = TerminalKeyAction::Kind::Copy;
    return a;
  }
  if ((ctrl && shift && !alt && qtKey == Qt::Key_V) || (shift && !ctrl && !alt && qtKey == Qt::Key_Insert)) {
    a.kind = TerminalKeyAction::Kind::Paste;
    return a;
  }

  // Must come before specialKey, which also knows Key_Enter and would turn the pad's Enter into
  // the ordinary one.
  if (mods & Qt::KeypadModifier) {
    if (VTermKey k = keypadKey(qtKey); k != VTERM_KEY_NONE) {
      a.kind = TerminalKeyAction::Kind::Key;
      a.key = k;
      return a;
    }
  }
  if (VTermKey k = specialKey(qtKey); k != VTERM_KEY_NONE) {
    a.kind = TerminalKeyAction::Kind::Key;
    a.key = k;
    if (qtKey == Qt::Key_Backtab) a.mod = static_cast<VTermModifier>(a.mod | VTERM_MOD_SHIFT);
    return a;
  }

  // Characters. Shift is already in the text; a shifted space stays a space.
  a.mod = static_cast<VTermModifier>(a.mod & ~VTERM_MOD_SHIFT);
  if (ctrl) {
    // With Ctrl the text is a control code (or empty): encode from the key itself.
    uint32_t c = 0;
    // Letters go out in lower case even with Shift held, since Shift was taken out of the
    // modifiers: Ctrl+Shift+A becomes Ctrl with 'a'.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
      c = 'a' + static_cast<uint32_t>(qtKey - Qt::Key_A);
    else if (qtKey >= 0x20 && qtKey < 0x7f)
      c = static_cast<uint32_t>(qtKey);
    else if (!text.isEmpty() && text.at(0).unicode() >= 0x20)
      c = text.toUcs4().value(0);
    // The kind is still None here, so sendKey sends nothing when Ctrl is pressed alone.
    if (c == 0) return a;
    a.kind = TerminalKeyAction::Kind::Chars;
    a.chars.push_back(c);
    return a;
  }
  for (char32_t c : text.toUcs4())
    if (c >= 0x20 && c != 0x7f) a.chars.push_back(c);
  if (a.chars.empty() && alt && qtKey >= 0x20 && qtKey < 0x7f) {
    // some layouts give Alt combinations no text
    uint32_t c = static_cast<uint32_t>(qtKey);
    // Qt's letter codes are upper case: Alt+X without Shift turns 0x58 into 0x78, 'x'.
    if (c >= 'A' && c <= 'Z' && !shift) c += 'a' - 'A';
    a.chars.push_back(c);
  }
  if (!a.chars.empty()) a.kind = TerminalKeyAction::Kind::Chars;
  return a;
}

bool sendKey(TerminalEmulator& term, const TerminalKeyAction& action) {
  switch (action.kind) {
    case TerminalKeyAction::Kind::Key:
      term.key(action.key, action.mod);
      return true;
    case TerminalKeyAction::Kind::Chars:
      for (uint32_t c : action.chars) term.unichar(c, action.mod);
      return true;
    default:
      return false;
  }
}

}  // namespace vl::app

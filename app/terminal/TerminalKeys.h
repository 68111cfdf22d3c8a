// What a key press means to the terminal: a key or characters for libvterm to
// encode, or one of the view's own actions (scroll back, copy, paste).
#pragma once

#include <vterm.h>

#include <QString>
#include <Qt>

#include <cstdint>
#include <vector>

namespace vl::app {

class TerminalEmulator;

struct TerminalKeyAction {
  enum class Kind { None, Key, Chars, ScrollPageUp, ScrollPageDown, Copy, Paste };
  Kind kind = Kind::None;
  VTermKey key = VTERM_KEY_NONE;
  std::vector<uint32_t> chars;
  VTermModifier mod = VTERM_MOD_NONE;
};

// From a Qt key event's key, modifiers and text.
TerminalKeyAction translateKey(int qtKey, Qt::KeyboardModifiers mods, const QString& text);

// Sends a Key or Chars action through the emulator (its output sink gets the bytes);
// other kinds do nothing here. Returns whether anything was sent.
bool sendKey(TerminalEmulator& term, const TerminalKeyAction& action);

}  // namespace vl::app

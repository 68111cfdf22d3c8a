// The terminal's state over libvterm: screen cells, our own bounded scrollback,
// damage, modes the program set, and the bytes the terminal sends back. No drawing
// and no Qt GUI here, so all of it can be checked without a display.
#pragma once

#include <vterm.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::app {

class TerminalEmulator {
 public:
  // Lines kept above the screen; the oldest go first.
  static constexpr std::size_t kScrollbackLimit = 10000;

  TerminalEmulator(int rows, int cols);
  ~TerminalEmulator();
  TerminalEmulator(const TerminalEmulator&) = delete;
  TerminalEmulator& operator=(const TerminalEmulator&) = delete;

  // Output of the program. Answers the terminal owes (cursor position, device
  // attributes) go to the output sink once the block is parsed.
  void write(const char* bytes, std::size_t len);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }

  // libvterm 0.1.4 dereferences a null cell when a wide character arrives on a
  // one-column screen, so the grid is never narrower than this.
  static constexpr int kMinCols = 2;

  // Sizes below one cell are ignored: libvterm never sees them; one column becomes
  // kMinCols. Returns whether the size changed.
  bool resize(int rows, int cols);
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Where the terminal's bytes go: keys, pastes, mouse reports and answers.
  void setOutputSink(std::function<void(const char*, std::size_t)> sink) { sink_ = std::move(sink); }

  // User input, encoded as the program's modes ask.
  void key(VTermKey key, VTermModifier mod);
  void unichar(uint32_t c, VTermModifier mod);
  void paste(std::string_view utf8);
  // row and col on the screen (not the scrollback); button 1-3, 4/5 for the wheel
  void mouseMove(int row, int col, VTermModifier mod);
  void mouseButton(int button, bool pressed, VTermModifier mod);

  // Modes the program set.
  int mouseMode() const { return mouseMode_; }
  bool altScreen() const { return altScreen_; }
  bool cursorVisible() const { return cursorVisible_; }
  int cursorShape() const { return cursorShape_; }
  bool screenReverse() const { return screenReverse_; }
  VTermPos cursor() const { return cursor_; }

  // Lines: -scrollbackSize() .. rows()-1; negative lines are the scrollback, newest at -1.
  std::size_t scrollbackSize() const { return scrollback_.size(); }
  // The cell at a line and column; outside the stored text a blank default cell.
  VTermScreenCell cell(int line, int col) const;
  // The text of one line, one QChar-sequence per cell; `cellStart` (if given) gets the
  // index in the text where each cell begins (cols()+1 entries).
  QString lineText(int line, std::vector<int>* cellStart = nullptr) const;
  // A stable number for a line that survives scrolling: screen row 0 has lineId(0).
  int64_t lineId(int line) const { return pushed_ + line; }
  int lineOfId(int64_t id) const { return static_cast<int>(id - pushed_); }

  // Indexed and default colours as RGB: the first 16 from the palette, the rest as
  // xterm's 256-colour table has them (what TERM=xterm-256color promises).
  void toRgb(VTermColor* c) const;

  // Damage since the last call: whether anything needs drawing, and the screen rows
  // touched (whole screen when scrolled or moved).
  struct Damage {
    bool any = false;
    int firstRow = 0;
    int endRow = 0;  // exclusive
  };
  Damage takeDamage();

 private:
  static int onDamage(VTermRect rect, void* user);
  static int onMoveRect(VTermRect dest, VTermRect src, void* user);
  static int onMoveCursor(VTermPos pos, VTermPos oldpos, int visible, void* user);
  static int onSetTermProp(VTermProp prop, VTermValue* val, void* user);
  static int onBell(void* user);
  static int onResize(int rows, int cols, void* user);
  static int onPushLine(int cols, const VTermScreenCell* cells, void* user);
  static int onPopLine(int cols, VTermScreenCell* cells, void* user);
  static void onOutput(const char* s, std::size_t len, void* user);

  void damageRows(int first, int end);
  void flushOutput();
  VTermScreenCell blankCell() const;

  // The guard between the program's bytes and libvterm (see TerminalEmulator.cpp).
  void filterInput(const char* bytes, std::size_t len);
  std::size_t plainLines(const char* p, std::size_t n);
  void noteDecModes(bool set);
  bool pushRowsDirectly(const char* p, int64_t first, int64_t lines);
  void escapeByte(unsigned char c);
  void csiFinal(unsigned char c);
  void repeat();
  void textByte(unsigned char c);
  void finishCharacter();
  void character(uint32_t cp, std::string_view bytes);
  void endHeldCharacter();
  void control(unsigned char c);
  void sequence(std::string_view bytes);
  void stringEnded();
  void sendOut();
  void keepCursorOnScreen();
  void repairAfterResize();

  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_ = 0;
  int cols_ = 0;
  std::deque<std::vector<VTermScreenCell>> scrollback_;
  int64_t pushed_ = 0;  // lines pushed minus lines popped: keeps lineId stable
  std::function<void(const char*, std::size_t)> sink_;
  std::string pendingOut_;
  Damage damage_;
  VTermPos cursor_{0, 0};
  bool cursorVisible_ = true;
  int cursorShape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
  int mouseMode_ = VTERM_PROP_MOUSE_NONE;
  bool altScreen_ = false;
  bool screenReverse_ = false;

  // The guard's copy of libvterm's parser state, across writes.
  enum class Parse : uint8_t { normal, escape, csiLeader, csiArgs, csiIntermed, string, escapeInString };
  Parse parse_ = Parse::normal;
  std::string held_;  // an escape or CSI sequence, sent whole once its final byte came
  int leaderLen_ = 0;
  int intermedLen_ = 0;
  int separators_ = 0;
  bool pastLastArgument_ = false;
  int significantDigits_ = 0;  // of the CSI argument being read
  bool leadingZero_ = false;
  int arguments_[2] = {-1, -1};  // the first two, as libvterm reads them; -1: missing
  // The character being read, sent once whole.
  std::string utf8_;
  int utf8Left_ = 0;
  uint32_t codepoint_ = 0;
  // libvterm's text runs: it groups combining characters with the glyph before them only
  // within one run; a run that starts with one may or may not join the last glyph.
  enum class Run : uint8_t { none, utf8, table, single } run_ = Run::none;
  bool tableSet_[4] = {};  // G0..G3 designated as a 94-character set rather than UTF-8
  int glSet_ = 0;
  int singleShift_ = 0;
  int lastWidth_ = 1;       // of libvterm's last glyph, the one a repeat (CSI b) prints
  bool lastUnsure_ = false;  // that glyph may be combining characters alone, of width 0
  int marks_ = 0;            // combining characters on the glyph so far in this run
  // libvterm's scrolling region (-1: the screen's edge), which a resize does not keep valid
  int regionTop_ = 0, regionBottom_ = -1, regionLeft_ = 0, regionRight_ = -1;
  bool stringDropped_ = false;  // a resize ended libvterm's string: the rest of it goes nowhere
  std::string out_;           // the guarded bytes not yet given to libvterm
  std::string bulk_;          // plainLines' rewrite of a stretch of lines
  std::vector<std::pair<std::size_t, std::size_t>> rowsOfText_;  // plainLines' rows: start, length
  bool autowrap_ = true;       // libvterm's DEC autowrap mode, as far as the guard saw it set
  bool autowrapKnown_ = true;
};

}  // namespace vl::app

#include "terminal/TerminalEmulator.h"

#include <QChar>
#include <algorithm>
#include <cstring>

namespace vl::app {

namespace {

constexpr uint32_t kContinuation = static_cast<uint32_t>(-1);  // right half of a wide cell

bool isBlank(const VTermScreenCell& c) {
  return (c.chars[0] == 0 || c.chars[0] == ' ') && VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && !c.attrs.reverse &&
         !c.attrs.underline && !c.attrs.strike;
}

}  // namespace

TerminalEmulator::TerminalEmulator(int rows, int cols) : rows_(std::max(rows, 1)), cols_(std::max(cols, kMinCols)) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &TerminalEmulator::onOutput, this);
  screen_ = vterm_obtain_screen(vt_);
  static const VTermScreenCallbacks callbacks = {
      .damage = &TerminalEmulator::onDamage,
      .moverect = &TerminalEmulator::onMoveRect,
      .movecursor = &TerminalEmulator::onMoveCursor,
      .settermprop = &TerminalEmulator::onSetTermProp,
      .bell = &TerminalEmulator::onBell,
      .resize = &TerminalEmulator::onResize,
      .sb_pushline = &TerminalEmulator::onPushLine,
      .sb_popline = &TerminalEmulator::onPopLine,
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // Unrecognised sequences (window reports, OSC 52 clipboard writes, ...) get no
  // fallback handler: they are dropped, never answered.
  vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  // libvterm 0.1.4 loops forever on REP (CSI b) before any character was printed:
  // it repeats a glyph of width 0. One printed space, then back home, gives it one.
  vterm_input_write(vt_, " \r", 2);
  vterm_screen_flush_damage(screen_);
  damageRows(0, rows_);
}

TerminalEmulator::~TerminalEmulator() { vterm_free(vt_); }

// libvterm 0.1.4 repeats a glyph (CSI b) as many times as the parameter says, and
// forever when that glyph has no width, so one sequence from a server would freeze the
// app; and it writes past its argument array at a 17th CSI argument. No sequence needs
// a parameter of five digits or more than 16 arguments: each parameter is cut to its
// first four significant digits, arguments past the 16th are dropped, and a repeat of
// a zero-width glyph is dropped.
namespace {
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How many bytes at the end of `s` begin a UTF-8 character that is not complete yet.
std::size_t unfinishedTail(const std::string& s) {
  for (std::size_t i = 1; i <= std::min<std::size_t>(3, s.size()); ++i) {
    const auto c = static_cast<unsigned char>(s[s.size() - i]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > i ? i : 0;
  }
  return 0;
}
}  // namespace

void TerminalEmulator::filterInput(const char* bytes, std::size_t len) {
  constexpr int kMaxDigits = 4;
  constexpr int kMaxSeparators = 15;  // 16 arguments
  constexpr std::size_t kMaxCsi = 256;  // longer ones are dropped (libvterm cuts them anyway)
  filtered_.clear();
  filtered_.reserve(len);
  for (std::size_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1b) {
      if (escape_ == Escape::csi) filtered_ += csi_;  // an unfinished sequence goes on as it came
      csi_.clear();
      escape_ = Escape::escape;
      afterGlyph_ = false;
      utf8Left_ = 0;
      filtered_.push_back(static_cast<char>(c));
      continue;
    }
    if (escape_ == Escape::escape) {
      filtered_.push_back(static_cast<char>(c));
      if (c == '[') {
        escape_ = Escape::csi;
        significantDigits_ = 0;
        separators_ = 0;
        csiPlain_ = true;
      } else {
        escape_ = Escape::none;
      }
      continue;
    }
    if (escape_ == Escape::csi) {
      if (c >= '0' && c <= '9') {
        if (separators_ > kMaxSeparators) continue;
        if (c != '0' || significantDigits_ > 0) ++significantDigits_;
        if (significantDigits_ > kMaxDigits) continue;
      } else if (c == ';' || c == ':') {
        if (++separators_ > kMaxSeparators) continue;
        significantDigits_ = 0;
      } else if (c >= 0x3c && c <= 0x3f) {
        significantDigits_ = 0;
        csiPlain_ = false;  // a leader: < = > ?
      } else if (c >= 0x20 && c <= 0x2f) {
        csiPlain_ = false;  // an intermediate
      } else if (c == 0x18 || c == 0x1a || c >= 0x40) {
        escape_ = Escape::none;  // final byte, or CAN / SUB ending it
        const bool dropRepeat = c == 'b' && csiPlain_ && !repeatable_;
        if (!dropRepeat && csi_.size() < kMaxCsi) {
          filtered_ += csi_;
          filtered_.push_back(static_cast<char>(c));
        }
        csi_.clear();
        continue;
      } else if (c < 0x20) {
        filtered_.push_back(static_cast<char>(c));  // controls inside a sequence act at once
        continue;
      }
      if (csi_.size() < kMaxCsi) csi_.push_back(static_cast<char>(c));
      continue;
    }
    filtered_.push_back(static_cast<char>(c));
    if (c < 0x20 || c == 0x7f) {
      afterGlyph_ = false;
      utf8Left_ = 0;
    } else if (c < 0x80) {
      utf8Left_ = 0;
      glyph(c);
    } else if ((c & 0xc0) == 0x80 && utf8Left_ > 0) {
      codepoint_ = (codepoint_ << 6) | (c & 0x3f);
      if (--utf8Left_ == 0) glyph(codepoint_);
    } else {
      int more = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
      if (more == 0) {
        utf8Left_ = 0;
        glyph(0xfffd);  // libvterm shows a replacement character
      } else {
        codepoint_ = c & (0x3f >> more);
        utf8Left_ = more;
      }
    }
  }
}

void TerminalEmulator::glyph(uint32_t cp) {
  bool zeroWidth = false;
  if (cp >= 0x300) {
    const auto cat = QChar::category(char32_t(cp));
    zeroWidth = cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing || cat == QChar::Other_Format ||
                (cp >= 0x1160 && cp <= 0x11ff) || cp == 0x200b;
  }
  if (!zeroWidth) {
    repeatable_ = true;
  } else if (!afterGlyph_) {
    repeatable_ = false;  // stands alone: a glyph of no width
  }
  afterGlyph_ = true;
}

void TerminalEmulator::write(const char* bytes, std::size_t len) {
  if (len > 0) {
    filterInput(bytes, len);
    // libvterm 0.1.4 shows a character split between two writes as two replacement
    // characters, and output comes in chunks cut anywhere: the cut-off start waits here.
    filtered_.insert(0, carry_);
    const std::size_t tail = unfinishedTail(filtered_);
    carry_.assign(filtered_, filtered_.size() - tail, tail);
    filtered_.resize(filtered_.size() - tail);
    // It also decodes a run of text on the stack, so a block of megabytes overflows it: it
    // gets the block in pieces, each cut before a character.
    constexpr std::size_t kPiece = 4096;
    const std::size_t size = filtered_.size();
    for (std::size_t at = 0; at < size;) {
      std::size_t end = std::min(at + kPiece, size);
      for (int back = 0; back < 3 && end < size && end > at + 1 && isContinuation(filtered_[end]); ++back) --end;
      vterm_input_write(vt_, filtered_.data() + at, end - at);
      at = end;
    }
  }
  vterm_screen_flush_damage(screen_);
  flushOutput();
}

bool TerminalEmulator::resize(int rows, int cols) {
  if (rows < 1 || cols < 1) return false;
  cols = std::max(cols, kMinCols);
  if (rows == rows_ && cols == cols_) return false;
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  vterm_screen_flush_damage(screen_);
  damageRows(0, rows_);
  flushOutput();
  return true;
}

void TerminalEmulator::key(VTermKey key, VTermModifier mod) {
  vterm_keyboard_key(vt_, key, mod);
  flushOutput();
}

void TerminalEmulator::unichar(uint32_t c, VTermModifier mod) {
  vterm_keyboard_unichar(vt_, c, mod);
  flushOutput();
}

void TerminalEmulator::paste(std::string_view utf8) {
  std::size_t before = pendingOut_.size();
  vterm_keyboard_start_paste(vt_);  // writes the start marker only when the program asked for it
  bool bracketed = pendingOut_.size() > before;
  // Line ends go as the Enter key sends them.
  std::string text;
  text.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    char ch = utf8[i];
    if (ch == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    text.push_back(ch == '\n' ? '\r' : ch);
  }
  if (bracketed) {
    // A pasted end marker would end the paste early and run the rest as typed input.
    static constexpr std::string_view kEnd = "\x1b[201~";
    for (std::size_t p; (p = text.find(kEnd)) != std::string::npos;) text.erase(p, kEnd.size());
  }
  pendingOut_ += text;
  vterm_keyboard_end_paste(vt_);
  flushOutput();
}

// libvterm 0.1.4 reports buttons even when no mouse mode is on: only the program's
// request lets them through.
void TerminalEmulator::mouseMove(int row, int col, VTermModifier mod) {
  if (mouseMode_ == VTERM_PROP_MOUSE_NONE) return;
  vterm_mouse_move(vt_, std::clamp(row, 0, rows_ - 1), std::clamp(col, 0, cols_ - 1), mod);
  flushOutput();
}

void TerminalEmulator::mouseButton(int button, bool pressed, VTermModifier mod) {
  if (mouseMode_ == VTERM_PROP_MOUSE_NONE) return;
  vterm_mouse_button(vt_, button, pressed, mod);
  flushOutput();
}

VTermScreenCell TerminalEmulator::blankCell() const {
  VTermScreenCell c;
  std::memset(&c, 0, sizeof c);
  c.width = 1;
  VTermColor fg, bg;
  vterm_state_get_default_colors(vterm_obtain_state(vt_), &fg, &bg);
  fg.type |= VTERM_COLOR_DEFAULT_FG;
  bg.type |= VTERM_COLOR_DEFAULT_BG;
  c.fg = fg;
  c.bg = bg;
  return c;
}

VTermScreenCell TerminalEmulator::cell(int line, int col) const {
  if (col >= 0 && col < cols_) {
    if (line >= 0 && line < rows_) {
      VTermScreenCell c;
      std::memset(&c, 0, sizeof c);
      if (vterm_screen_get_cell(screen_, VTermPos{line, col}, &c)) return c;
    } else if (line < 0 && -static_cast<int64_t>(scrollback_.size()) <= line) {
      const auto& stored = scrollback_[scrollback_.size() + line];
      if (static_cast<std::size_t>(col) < stored.size()) return stored[col];
    }
  }
  return blankCell();
}

QString TerminalEmulator::lineText(int line, std::vector<int>* cellStart) const {
  QString text;
  if (cellStart) cellStart->assign(cols_ + 1, 0);
  for (int col = 0; col < cols_; ++col) {
    if (cellStart) (*cellStart)[col] = static_cast<int>(text.size());
    VTermScreenCell c = cell(line, col);
    if (c.chars[0] == kContinuation) continue;
    if (c.chars[0] == 0) {
      text += QLatin1Char(' ');
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) {
      char32_t ch = c.chars[i];
      text += QString::fromUcs4(&ch, 1);
    }
  }
  if (cellStart) (*cellStart)[cols_] = static_cast<int>(text.size());
  return text;
}

void TerminalEmulator::toRgb(VTermColor* c) const {
  if (VTERM_COLOR_IS_INDEXED(c) && c->indexed.idx >= 16) {
    const int i = c->indexed.idx;
    uint8_t r, g, b;
    if (i < 232) {
      static constexpr uint8_t kSteps[6] = {0, 95, 135, 175, 215, 255};
      r = kSteps[(i - 16) / 36];
      g = kSteps[(i - 16) / 6 % 6];
      b = kSteps[(i - 16) % 6];
    } else {
      r = g = b = static_cast<uint8_t>(8 + 10 * (i - 232));
    }
    vterm_color_rgb(c, r, g, b);
    return;
  }
  vterm_screen_convert_color_to_rgb(screen_, c);
}

TerminalEmulator::Damage TerminalEmulator::takeDamage() {
  Damage d = damage_;
  damage_ = Damage{};
  return d;
}

void TerminalEmulator::damageRows(int first, int end) {
  first = std::clamp(first, 0, rows_);
  end = std::clamp(end, first, rows_);
  if (!damage_.any) {
    damage_ = Damage{true, first, end};
  } else {
    damage_.firstRow = std::min(damage_.firstRow, first);
    damage_.endRow = std::max(damage_.endRow, end);
  }
}

void TerminalEmulator::flushOutput() {
  if (pendingOut_.empty()) return;
  std::string out;
  out.swap(pendingOut_);
  if (sink_) sink_(out.data(), out.size());
}

int TerminalEmulator::onDamage(VTermRect rect, void* user) {
  static_cast<TerminalEmulator*>(user)->damageRows(rect.start_row, rect.end_row);
  return 1;
}

int TerminalEmulator::onMoveRect(VTermRect, VTermRect, void* user) {
  auto* self = static_cast<TerminalEmulator*>(user);
  self->damageRows(0, self->rows_);
  return 1;
}

int TerminalEmulator::onMoveCursor(VTermPos pos, VTermPos oldpos, int visible, void* user) {
  auto* self = static_cast<TerminalEmulator*>(user);
  self->cursor_ = pos;
  self->cursorVisible_ = visible != 0;
  self->damageRows(oldpos.row, oldpos.row + 1);
  self->damageRows(pos.row, pos.row + 1);
  return 1;
}

int TerminalEmulator::onSetTermProp(VTermProp prop, VTermValue* val, void* user) {
  auto* self = static_cast<TerminalEmulator*>(user);
  switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
      self->cursorVisible_ = val->boolean != 0;
      break;
    case VTERM_PROP_CURSORSHAPE:
      self->cursorShape_ = val->number;
      break;
    case VTERM_PROP_MOUSE:
      self->mouseMode_ = val->number;
      break;
    case VTERM_PROP_ALTSCREEN:
      self->altScreen_ = val->boolean != 0;
      break;
    case VTERM_PROP_REVERSE:
      self->screenReverse_ = val->boolean != 0;
      break;
    default:
      // Title and icon name are not shown; the rest needs nothing from us.
      return 1;
  }
  self->damageRows(0, self->rows_);
  return 1;
}

int TerminalEmulator::onBell(void*) { return 1; }

int TerminalEmulator::onResize(int, int, void*) { return 1; }

int TerminalEmulator::onPushLine(int cols, const VTermScreenCell* cells, void* user) {
  auto* self = static_cast<TerminalEmulator*>(user);
  int len = cols;
  while (len > 0 && isBlank(cells[len - 1])) --len;
  std::vector<VTermScreenCell> line;
  if (self->scrollback_.size() >= kScrollbackLimit) {
    line = std::move(self->scrollback_.front());  // reuse the oldest line's storage
    self->scrollback_.pop_front();
  }
  line.assign(cells, cells + len);
  self->scrollback_.push_back(std::move(line));
  ++self->pushed_;
  return 1;
}

int TerminalEmulator::onPopLine(int cols, VTermScreenCell* cells, void* user) {
  auto* self = static_cast<TerminalEmulator*>(user);
  if (self->scrollback_.empty()) return 0;
  const auto& line = self->scrollback_.back();
  VTermScreenCell blank = self->blankCell();
  for (int col = 0; col < cols; ++col) cells[col] = static_cast<std::size_t>(col) < line.size() ? line[col] : blank;
  // a wide character cut at the right edge would leave half a glyph
  if (cols > 0 && cells[cols - 1].width > 1) cells[cols - 1] = blank;
  self->scrollback_.pop_back();
  --self->pushed_;
  return 1;
}

void TerminalEmulator::onOutput(const char* s, std::size_t len, void* user) {
  static_cast<TerminalEmulator*>(user)->pendingOut_.append(s, len);
}

}  // namespace vl::app

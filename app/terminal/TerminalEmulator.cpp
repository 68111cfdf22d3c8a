#include "terminal/TerminalEmulator.h"

#include "terminal/TerminalWidths.h"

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
  state_ = vterm_obtain_state(vt_);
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

// The guard. libvterm 0.1.4 trusts what it is fed: its 17th CSI argument is written past
// its array, a repeat (CSI b) of a glyph of no width never ends, one of a wide glyph
// that reaches the last column writes past the row, a UTF-8 C1 control moves the cursor
// left, and a glyph counted wider than the screen is written past it. So every byte goes
// through a copy of libvterm's own parser (parser.c: what it skips and what it acts on
// inside each kind of sequence) and of its text runs, which
//  - cuts each CSI argument to its first four significant digits (one zero where it
//    had only zeros), drops arguments past the 16th, and leader and intermediate bytes
//    past the 15th that libvterm ignores anyway;
//  - holds a sequence until its final byte and sends it whole, so libvterm is never
//    inside one between writes (only inside a string);
//  - drops a repeat whose glyph may have no width, and shortens one of a wide glyph
//    that would reach the last column;
//  - sends each UTF-8 character whole (one cut off by anything but its continuation
//    shows as one replacement character), a C1 control as a replacement character, and
//    the combining marks libvterm counts as two cells in their spacing forms;
//  - keeps at most six combining characters on a glyph (a cell holds no more);
//  - ends any string it leaves with CAN, so ESC never reaches libvterm inside a string
//    except as ST;
//  - after a resize, puts the cursor back on the screen and resets a scrolling region
//    the smaller screen made invalid (a string open then ends there, unused).
// Bytes it gets are otherwise passed on as they came.
namespace {
constexpr std::size_t kPiece = 4096;  // libvterm decodes a run of text on the stack
constexpr int kMaxDigits = 4;
constexpr int kMaxSeparators = 15;  // 16 arguments
constexpr int kMaxLeaderOrIntermediates = 15;
constexpr int kMaxMarks = 6;  // VTERM_MAX_CHARS_PER_CELL

bool isIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x2f; }

void appendUtf8(std::string& s, uint32_t c) {
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xc0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xe0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    s.push_back(static_cast<char>(0xf0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

constexpr std::string_view kReplacement = "\xef\xbf\xbd";
}  // namespace

void TerminalEmulator::filterInput(const char* bytes, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x00 || c == 0x7f) {
      // ignored everywhere; inside a string libvterm only cuts it there
      if (parse_ == Parse::string && !stringDropped_) out_.push_back(static_cast<char>(c));
      continue;
    }
    if (c == 0x18 || c == 0x1a) {  // CAN, SUB: whatever is open ends unused
      endHeldCharacter();
      held_.clear();
      if (parse_ == Parse::string || parse_ == Parse::escapeInString) {
        if (!stringDropped_) out_.push_back(static_cast<char>(c));
        stringEnded();
      }
      parse_ = Parse::normal;
      continue;
    }
    if (c == 0x1b) {
      if (parse_ == Parse::string) {
        parse_ = Parse::escapeInString;  // ST, or the string is left for a new sequence
        continue;
      }
      if (parse_ == Parse::escapeInString) {
        if (!stringDropped_) out_.push_back('\x18');
        stringEnded();
      }
      endHeldCharacter();
      held_.assign(1, '\x1b');
      intermedLen_ = 0;
      parse_ = Parse::escape;
      continue;
    }
    if (c == 0x07 && parse_ == Parse::string) {  // BEL ends a string
      if (!stringDropped_) out_.push_back('\x07');
      parse_ = Parse::normal;
      stringEnded();
      continue;
    }
    if (c < 0x20) {  // other C0 controls act at once, inside any sequence too
      // After an ESC in a string libvterm rings a BEL and stays; here the ESC is not sent
      // yet, and a BEL would end the string. The bell does nothing anyway.
      if (c == 0x07 && parse_ == Parse::escapeInString) continue;
      control(c);
      continue;
    }

    switch (parse_) {
      case Parse::escapeInString:
        if (c == '\\') {
          if (!stringDropped_) out_ += "\x1b\\";
          parse_ = Parse::normal;
          stringEnded();
          break;
        }
        // the string is left unused; the ESC starts a sequence of its own
        if (!stringDropped_) out_.push_back('\x18');
        stringEnded();
        held_.assign(1, '\x1b');
        intermedLen_ = 0;
        parse_ = Parse::escape;
        escapeByte(c);
        break;
      case Parse::escape:
        escapeByte(c);
        break;
      case Parse::csiLeader:
        if (c >= 0x3c && c <= 0x3f) {
          if (leaderLen_ < kMaxLeaderOrIntermediates) {
            held_.push_back(static_cast<char>(c));
            ++leaderLen_;
          }
          break;
        }
        parse_ = Parse::csiArgs;
        separators_ = 0;
        pastLastArgument_ = false;
        significantDigits_ = 0;
        leadingZero_ = false;
        arguments_[0] = arguments_[1] = -1;
        [[fallthrough]];
      case Parse::csiArgs:
        if (c >= '0' && c <= '9') {
          if (pastLastArgument_) break;
          if (c == '0' && significantDigits_ == 0) {
            if (leadingZero_) break;
            leadingZero_ = true;
          } else if (++significantDigits_ > kMaxDigits) {
            break;
          }
          held_.push_back(static_cast<char>(c));
          if (separators_ < 2) arguments_[separators_] = std::max(arguments_[separators_], 0) * 10 + (c - '0');
          break;
        }
        if (c == ';' || c == ':') {
          if (pastLastArgument_ || separators_ == kMaxSeparators) {
            pastLastArgument_ = true;
            break;
          }
          ++separators_;
          significantDigits_ = 0;
          leadingZero_ = false;
          held_.push_back(static_cast<char>(c));
          break;
        }
        parse_ = Parse::csiIntermed;
        intermedLen_ = 0;
        [[fallthrough]];
      case Parse::csiIntermed:
        if (isIntermediate(c)) {
          if (intermedLen_ < kMaxLeaderOrIntermediates) {
            held_.push_back(static_cast<char>(c));
            ++intermedLen_;
          }
          break;
        }
        // a final byte; anything else makes it a CSI libvterm drops, with this byte
        if (c >= 0x40 && c <= 0x7e) csiFinal(c);
        held_.clear();
        parse_ = Parse::normal;
        break;
      case Parse::string:
        if (stringDropped_) break;
        if (out_.size() >= kPiece) sendOut();
        out_.push_back(static_cast<char>(c));
        break;
      case Parse::normal:
        textByte(c);
        break;
    }
  }
}

void TerminalEmulator::escapeByte(unsigned char c) {
  if (c == '[') {  // also after intermediates, which the CSI then does not keep
    held_ = "\x1b[";
    leaderLen_ = 0;
    parse_ = Parse::csiLeader;
    return;
  }
  if (c == 'P' || c == ']') {  // DCS, OSC
    held_.clear();
    sequence(c == 'P' ? "\x1bP" : "\x1b]");
    parse_ = Parse::string;
    return;
  }
  if (isIntermediate(c)) {
    if (intermedLen_ < kMaxLeaderOrIntermediates) {
      held_.push_back(static_cast<char>(c));
      ++intermedLen_;
    }
    return;
  }
  if (c >= 0x80) return;  // libvterm ignores it and stays in the sequence
  held_.push_back(static_cast<char>(c));
  const std::string_view s(held_.data() + 1, held_.size() - 1);
  if (intermedLen_ == 0 && c >= 0x40 && c < 0x60) {
    // a C1 control in its 7-bit form: SOS, PM and APC start no string in libvterm
    if (c == 'N' || c == 'O') singleShift_ = c == 'N' ? 2 : 3;
    sequence(held_);
  } else {
    if (s.size() == 2 && s[0] >= '(' && s[0] <= '+' && (s[1] == '0' || s[1] == 'A' || s[1] == 'B')) {
      tableSet_[s[0] - '('] = true;  // UTF-8 comes back only with a reset
    } else if (s == "n" || s == "o") {
      glSet_ = s == "n" ? 2 : 3;
    } else if (s == "c") {
      autowrap_ = autowrapKnown_ = true;
      std::fill(std::begin(tableSet_), std::end(tableSet_), false);
      glSet_ = 0;
      singleShift_ = 0;
      regionTop_ = regionLeft_ = 0;
      regionBottom_ = regionRight_ = -1;
    }
    sequence(held_);
    // DECRC puts back a cursor saved before the screen got smaller
    if (s == "8") {
      sendOut();
      keepCursorOnScreen();
    }
  }
  held_.clear();
  parse_ = Parse::normal;
}

void TerminalEmulator::csiFinal(unsigned char c) {
  const bool plain = leaderLen_ == 0 && intermedLen_ == 0;
  if ((c == 'h' || c == 'l') && leaderLen_ == 1 && intermedLen_ == 0 && held_[2] == '?') noteDecModes(c == 'h');
  if (c == 'p' && leaderLen_ == 0 && intermedLen_ > 0) autowrapKnown_ = false;  // DECSTR and kin
  if (c == 'b' && plain) {
    repeat();
    return;
  }
  if ((c == 'r' || c == 's') && plain) {  // DECSTBM, DECSLRM, bounded as libvterm does
    const int size = c == 'r' ? rows_ : cols_;
    int first = std::clamp(arguments_[0] > 0 ? arguments_[0] - 1 : 0, 0, size);
    int end = arguments_[1] < 0 ? -1 : arguments_[1];
    if (first == 0 && end == size) end = -1;
    else end = std::min(end, size);
    if ((end < 0 ? size : end) <= first) first = 0, end = -1;
    (c == 'r' ? regionTop_ : regionLeft_) = first;
    (c == 'r' ? regionBottom_ : regionRight_) = end;
  }
  held_.push_back(static_cast<char>(c));
  sequence(held_);
}

// The rest of plainLines for a stretch longer than the screen, when the last screenful
// prints a glyph and leaves a cell blank: libvterm scrolls the old screen out (pushing its
// rows itself) and writes only the last screenful; the rows between go to the scrollback
// here, their cells made from a printed and a blank cell libvterm made with the same pen
// (ASCII through no 94-character set: one cell per byte, as printed). False when it does not
// apply; then nothing was done.
bool TerminalEmulator::pushRowsDirectly(const char* p, int64_t first, int64_t lines) {
  const int64_t lastScreen = lines - rows_;  // the first row that ends on the screen
  if (lastScreen - first < rows_ || tableSet_[glSet_] || rows_ > 9999) return false;
  int glyphRow = -1, glyphCol = -1, blankRow = -1;
  for (int r = 0; r < rows_; ++r) {
    const auto [start, len] = rowsOfText_[lastScreen + r];
    if (static_cast<int>(len) < cols_ && blankRow < 0) blankRow = r;
    for (std::size_t i = 0; i < len && glyphRow < 0; ++i) {
      if (p[start + i] != ' ') glyphRow = r, glyphCol = static_cast<int>(i);
    }
  }
  if (glyphRow < 0 || blankRow < 0) return false;

  // the old screen out (libvterm pushes its rows, in order, as the line feeds would), then
  // the last screenful written from the top; neither pushes anything else
  bulk_ = "\r\x1b[" + std::to_string(rows_ - 1) + "S\x1b[S\x1b[" + std::to_string(rows_ - 1) + "A";
  for (int r = 0; r < rows_; ++r) {
    if (r > 0) bulk_ += "\r\n";
    const auto [start, len] = rowsOfText_[lastScreen + r];
    bulk_.append(p + start, len);
  }
  filterInput(bulk_.data(), bulk_.size());
  sendOut();
  VTermScreenCell glyph = cell(glyphRow, glyphCol);
  const VTermScreenCell blank = cell(blankRow, static_cast<int>(rowsOfText_[lastScreen + blankRow].second));
  // the rows between, after the old screen in the scrollback, as libvterm would have pushed
  // them (trailing blank cells are dropped there anyway when the pen leaves them blank)
  const bool blanksKept = !isBlank(blank);
  std::vector<VTermScreenCell> row;
  for (int64_t k = first; k < lastScreen; ++k) {
    const auto [start, len] = rowsOfText_[k];
    row.clear();
    for (std::size_t i = 0; i < len; ++i) {
      glyph.chars[0] = static_cast<unsigned char>(p[start + i]);
      row.push_back(glyph);
    }
    if (blanksKept) row.resize(static_cast<std::size_t>(cols_), blank);
    onPushLine(static_cast<int>(row.size()), row.data(), this);
  }
  return true;
}

// Autowrap (DEC mode 7) as libvterm gets it, for plainLines; any argument not plainly a
// number leaves it unknown.
void TerminalEmulator::noteDecModes(bool set) {
  std::size_t at = 3;  // past ESC [ ?
  while (at <= held_.size()) {
    std::size_t stop = held_.find(';', at);
    if (stop == std::string::npos) stop = held_.size();
    const std::string_view arg(held_.data() + at, stop - at);
    if (arg.find_first_not_of("0123456789") != std::string_view::npos) {
      autowrapKnown_ = false;
    } else if (!arg.empty() && std::stoi(std::string(arg)) == 7) {
      autowrap_ = set;
    }
    at = stop + 1;
  }
}

void TerminalEmulator::repeat() {
  if (lastUnsure_ || lastWidth_ < 1) return;
  int count = arguments_[0] > 0 ? arguments_[0] : 1;
  if (lastWidth_ > 1) {
    // libvterm repeats a wide glyph two columns at a time up to the row's end, and one
    // that starts in the last column is written past the row
    sendOut();
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    const VTermLineInfo* line = vterm_state_get_lineinfo(state_, pos.row);
    const int rowWidth = line->doublewidth ? cols_ / 2 : cols_;
    const int toLast = cols_ - 1 - pos.col;
    if (rowWidth == cols_ && toLast % 2 == 0 && count > toLast) {
      count = toLast;
      if (count <= 0) return;
    }
  }
  sequence("\x1b[" + std::to_string(count) + "b");
}

void TerminalEmulator::textByte(unsigned char c) {
  if (singleShift_ != 0 && tableSet_[singleShift_]) {
    // one character through G2 or G3: libvterm takes a byte's low seven bits, and skips
    // a byte that gives no character
    const unsigned char seven = c & 0x7f;
    if (seven < 0x20 || seven == 0x7f) return;
    const char raw = static_cast<char>(c);
    character(seven, std::string_view(&raw, 1));
    return;
  }
  if (utf8Left_ > 0) {
    if ((c & 0xc0) == 0x80) {
      utf8_.push_back(static_cast<char>(c));
      codepoint_ = (codepoint_ << 6) | (c & 0x3f);
      if (--utf8Left_ == 0) finishCharacter();
      return;
    }
    endHeldCharacter();
  }
  if (c < 0x80) {
    const char raw = static_cast<char>(c);
    character(c, std::string_view(&raw, 1));
    return;
  }
  const int more = c < 0xc0 ? 0 : c < 0xe0 ? 1 : c < 0xf0 ? 2 : c < 0xf8 ? 3 : c < 0xfc ? 4 : c < 0xfe ? 5 : 0;
  if (more == 0) {  // a continuation byte alone, 0xfe or 0xff: a replacement character
    const char raw = static_cast<char>(c);
    character(0xfffd, std::string_view(&raw, 1));
    return;
  }
  utf8_.assign(1, static_cast<char>(c));
  codepoint_ = c & (0x3f >> more);
  utf8Left_ = more;
}

void TerminalEmulator::finishCharacter() {
  // libvterm's own checks: overlong forms, surrogates and the two non-characters
  static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  uint32_t cp = codepoint_;
  if (cp < kShortest[utf8_.size()] || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff) cp = 0xfffd;
  uint32_t shown = cp;
  if (cp >= 0x80 && cp < 0xa0) {
    shown = 0xfffd;  // libvterm gives a C1 control -1 cells
  } else if (cp == 0x3099 || cp == 0x309a) {
    shown = cp + 2;  // the voiced sound marks, spacing
  } else if (cp >= 0x302a && cp <= 0x302f) {
    shown = 0xfffd;  // tone marks: combining, yet two cells each in libvterm
  }
  std::string bytes;
  bytes.swap(utf8_);
  if (shown != cp) {
    bytes.clear();
    appendUtf8(bytes, shown);
  }
  character(shown, bytes);
}

void TerminalEmulator::endHeldCharacter() {
  if (utf8Left_ == 0) return;
  utf8Left_ = 0;
  utf8_.clear();
  character(0xfffd, kReplacement);
}

void TerminalEmulator::character(uint32_t cp, std::string_view bytes) {
  const bool combining = vtermwidth::isCombining(cp);
  const bool high = static_cast<unsigned char>(bytes[0]) >= 0x80;
  // where libvterm's decoder stops, a new run starts: at a non-ASCII byte after ASCII
  // read through a 94-character set
  bool newRun = run_ == Run::none || (run_ == Run::table && high);
  // libvterm decodes a run of text on the stack, so it gets long text in pieces, cut only
  // where that changes nothing: before a glyph of its own, or where a run starts anyway
  if (out_.size() >= kPiece && (newRun || !combining)) {
    sendOut();
    newRun = true;
  }
  if (newRun) {
    run_ = singleShift_ != 0                       ? Run::single
           : !high && tableSet_[glSet_]            ? Run::table
                                                   : Run::utf8;
  }
  if (combining) {
    if (newRun) {
      lastUnsure_ = true;
      marks_ = 0;
    }
    if (marks_ >= kMaxMarks) return;
    ++marks_;
  } else {
    lastWidth_ = vtermwidth::width(cp);
    lastUnsure_ = false;
    marks_ = 0;
  }
  out_ += bytes;
  if (run_ == Run::single) {  // one character, then libvterm starts a new run
    singleShift_ = 0;
    run_ = Run::none;
  }
}

void TerminalEmulator::control(unsigned char c) {
  if (parse_ == Parse::normal) endHeldCharacter();
  if (out_.size() >= kPiece && parse_ != Parse::string) sendOut();
  if (c == 0x0e) glSet_ = 1;  // SO, SI
  if (c == 0x0f) glSet_ = 0;
  out_.push_back(static_cast<char>(c));
  run_ = Run::none;
}

void TerminalEmulator::sequence(std::string_view bytes) {
  if (out_.size() >= kPiece) sendOut();
  out_ += bytes;
  run_ = Run::none;
}

void TerminalEmulator::stringEnded() { stringDropped_ = false; }

void TerminalEmulator::sendOut() {
  run_ = Run::none;
  if (out_.empty()) return;
  vterm_input_write(vt_, out_.data(), out_.size());
  out_.clear();
}

// libvterm leaves the cursor where a resize or DECRC put it, even off the screen, and
// the next erase at the cursor writes there. Every CSI it runs ends by bounding the
// cursor to the screen; a DEC private mode set without a mode changes nothing else.
void TerminalEmulator::keepCursorOnScreen() {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  if (pos.row >= 0 && pos.row < rows_ && pos.col >= 0 && pos.col < cols_) return;
  static constexpr std::string_view kBound = "\x1b[?h";
  vterm_input_write(vt_, kBound.data(), kBound.size());
}

// libvterm bounds the scrolling region's bottom and right edge to a smaller screen but
// not its top and left, and scrolls a region that ends above its start with a negative
// length. Such a region is reset to the whole screen (xterm resets it on any resize),
// and the cursor, which setting a region sends home, is put back.
void TerminalEmulator::repairAfterResize() {
  const bool valid = (regionBottom_ < 0 ? rows_ : regionBottom_) > regionTop_ &&
                     (regionRight_ < 0 ? cols_ : regionRight_) > regionLeft_;
  if (!valid) {
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    const std::string reset = "\x1b[r\x1b[s\x1b[" + std::to_string(std::clamp(pos.row, 0, rows_ - 1) + 1) + ";" +
                              std::to_string(std::clamp(pos.col, 0, cols_ - 1) + 1) + "H";
    vterm_input_write(vt_, reset.data(), reset.size());
    regionTop_ = regionLeft_ = 0;
    regionBottom_ = regionRight_ = -1;
  }
  keepCursorOnScreen();
}

void TerminalEmulator::write(const char* bytes, std::size_t len) {
  if (len > 0) {
    // Every line end is a chance for the bulk path; the guard reads all else, and is
    // indifferent to where its input is cut.
    std::size_t i = 0;
    while (i < len) {
      const void* cr = std::memchr(bytes + i, '\r', len - i);
      const std::size_t at = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes) : len;
      if (at > i) filterInput(bytes + i, at - i);
      if (at >= len) break;
      const std::size_t used = plainLines(bytes + at, len - at);
      if (used == 0) filterInput(bytes + at, 1);
      i = at + std::max<std::size_t>(used, 1);
    }
    sendOut();
  }
  vterm_screen_flush_damage(screen_);
  flushOutput();
}

// Lines of plain text streaming past the bottom row are most of what a busy program prints,
// and libvterm shifts its whole screen for each line feed there, then copies the line out
// cell by cell. Here such a stretch ("\r\n", then up to a row of printable ASCII, again and
// again) is given to libvterm as what it comes to: a scroll by up to a screen's height at a
// time (CSI n S pushes the same rows to the scrollback in the same order, and blanks the new
// ones with the same pen, as n line feeds do), then the lines written top-down on the rows
// so freed. Lines that would scroll out of the kept scrollback within the stretch are
// counted, not drawn. None of this changes any cell, line, mode or answer: it needs the
// cursor on the bottom row of a whole-screen scrolling region on the main screen, no row of
// double width or height, nothing held half-read, and it takes no byte that could set a pen
// or act otherwise, nor one that wraps unless autowrap is known to be on.
// Returns the bytes it took from `p` (which starts with '\r'), 0 when it took none.
std::size_t TerminalEmulator::plainLines(const char* p, std::size_t n) {
  if (n < 2 || p[1] != '\n' || rows_ < 2) return 0;
  if (parse_ != Parse::normal || utf8Left_ != 0 || singleShift_ != 0) return 0;
  if (regionTop_ != 0 || regionBottom_ != -1 || regionLeft_ != 0 || regionRight_ != -1) return 0;
  sendOut();  // safe to cut here: a control follows, which ends libvterm's text run anyway
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  if (altScreen_ || pos.row != rows_ - 1) return 0;
  // a double-width or double-height row keeps its kind where line feeds leave it (looked at
  // before the scan: a stretch refused after it would be scanned again at each line end)
  for (int row = 0; row < rows_; ++row) {
    const VTermLineInfo* info = vterm_state_get_lineinfo(state_, row);
    if (info->doublewidth || info->doubleheight) return 0;
  }

  auto printable = [](char c) { return static_cast<unsigned char>(c - 0x20) < 0x5f; };
  // The text after each line feed, a row's worth at most: after "\r\n", or where a line
  // too long for its row wraps (only while autowrap is known to be on; a wrap is then a
  // line feed and a return, as libvterm makes it).
  const bool wraps = autowrapKnown_ && autowrap_;
  rowsOfText_.clear();
  std::size_t end = 0;
  int64_t lastWithText = 0;  // 1-based: the last row that prints a glyph
  bool cut = false;
  while (!cut && end + 1 < n && p[end] == '\r' && p[end + 1] == '\n') {
    end += 2;
    for (;;) {
      const std::size_t start = end;
      const std::size_t limit = std::min(n, end + static_cast<std::size_t>(cols_));
      while (end < limit && printable(p[end])) ++end;
      rowsOfText_.emplace_back(start, end - start);
      if (end > start) lastWithText = static_cast<int64_t>(rowsOfText_.size());
      if (end < limit || end == n || !printable(p[end])) break;  // the line ends on this row
      if (!wraps) {
        cut = true;  // it would wrap: the guard takes it from here
        break;
      }
    }
  }
  const int64_t lines = static_cast<int64_t>(rowsOfText_.size());
  if (lines < 2) return 0;

  // The rows that the kept scrollback would drop again before the stretch ends. The last
  // glyph printed stays the same (a repeat, CSI b, prints it).
  const int64_t kept = static_cast<int64_t>(kScrollbackLimit) + rows_;
  int64_t skipped = 0;
  if (lines > kept) {
    skipped = lines - kept;
    if (lastWithText > 0) skipped = std::min(skipped, lastWithText - 1);
  }
  pushed_ += skipped;

  if (pushRowsDirectly(p, skipped, lines)) return end;

  const int64_t group = std::min(rows_ - 1, 9999);  // the guard keeps four digits of an argument
  bulk_.clear();
  for (int64_t next = skipped; next < lines;) {
    const int64_t g = std::min(group, lines - next);
    bulk_ += "\r\x1b[" + std::to_string(g) + "S";
    if (g > 1) bulk_ += "\x1b[" + std::to_string(g - 1) + "A";
    for (int64_t k = 0; k < g; ++k, ++next) {
      if (k > 0) bulk_ += "\r\n";
      bulk_.append(p + rowsOfText_[next].first, rowsOfText_[next].second);
    }
  }
  filterInput(bulk_.data(), bulk_.size());
  return end;
}

bool TerminalEmulator::resize(int rows, int cols) {
  if (rows < 1 || cols < 1) return false;
  cols = std::max(cols, kMinCols);
  if (rows == rows_ && cols == cols_) return false;
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  if (regionBottom_ > -1) regionBottom_ = std::min(regionBottom_, rows_);
  if (regionRight_ > -1) regionRight_ = std::min(regionRight_, cols_);
  // Fewer rows push lines above the cursor to the scrollback and can leave it above the
  // screen. The repair is made of sequences, which would end a string libvterm is inside:
  // the string ends first, unused, and the rest of it goes nowhere (the controls inside it
  // still act, as they do in libvterm, and a line feed scrolls the region).
  if (parse_ == Parse::string || parse_ == Parse::escapeInString) {
    if (!stringDropped_) out_.push_back('\x18');
    sendOut();
    stringDropped_ = true;
  }
  repairAfterResize();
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

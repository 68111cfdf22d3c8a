// Draws the cells of a TerminalEmulator with QPainter: colours resolved from the
// palette, reverse video by hand, bold, italic, underline and strike-out, wide
// characters over two cells, the selection and the cursor in the caret colour.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QRawFont>
#include <QSize>

#include <array>
#include <cstdint>
#include <optional>

class QPainter;

namespace vl::app {

class TerminalEmulator;

// A span of cells in reading order, by stable line ids; both ends included.
struct TerminalSelection {
  int64_t startLine = 0;
  int startCol = 0;
  int64_t endLine = 0;
  int endCol = 0;
  bool contains(int64_t line, int col) const;
  TerminalSelection normalized() const;
};

class TerminalPainter {
 public:
  TerminalPainter();

  void setFont(const QFont& font);
  const QFont& font() const { return fonts_[0]; }
  // Whole pixels, so cells line up without gaps.
  QSize cellSize() const { return cell_; }

  QColor foreground = QColor(0xd0, 0xd0, 0xd0);
  QColor background = QColor(0x10, 0x10, 0x10);
  QColor caret = QColor(0xd0, 0xd0, 0xd0);

  // Paints view rows [firstRow, endRow). `viewOffset` lines of scrollback show above
  // the screen; the cursor is drawn only when its row is in view and `showCursor`.
  void paint(QPainter& p, const TerminalEmulator& term, int viewOffset, int firstRow, int endRow,
             const std::optional<TerminalSelection>& selection, bool showCursor) const;

 private:
  std::array<QFont, 4> fonts_;  // regular, bold, italic, bold italic
  // The regular font's glyphs for printable ASCII (0: not in the font, drawn as text), so
  // runs of such cells are drawn as one glyph run rather than a text layout per cell.
  QRawFont raw_;
  std::array<quint32, 128> asciiGlyphs_{};
  QSize cell_;
  qreal ascent_ = 0;
  qreal underlinePos_ = 1;
  qreal strikePos_ = 0;
  qreal lineWidth_ = 1;
};

}  // namespace vl::app

/*
 * Draws a range of terminal rows cell by cell on a fixed grid, using font metrics and glyph
 * numbers worked out in setFont. For each cell, paint settles the colours in turn from the cell,
 * the screen's reverse mode, the selection and a block cursor, then draws background, cursor, text
 * and lines. Plain ASCII text is gathered into glyph runs, while other text goes through drawText.
 * Cells in the background colour are not filled, so the area must already have that colour.
 */
#include "terminal/TerminalPainter.h"

#include "terminal/TerminalEmulator.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QPainter>
#include <QString>
#include <QtMath>

#include <algorithm>

namespace vl::app {

bool TerminalSelection::contains(int64_t line, int col) const {
  TerminalSelection s = normalized();
  if (line < s.startLine || line > s.endLine) return false;
  if (line == s.startLine && col < s.startCol) return false;
  if (line == s.endLine && col > s.endCol) return false;
  return true;
}

// A selection made upwards or leftwards has its end before its start; swapping the two points lets
// contains test in one direction only.
TerminalSelection TerminalSelection::normalized() const {
  if (startLine < endLine || (startLine == endLine && startCol <= endCol)) return *this;
  return TerminalSelection{endLine, endCol, startLine, startCol};
}

TerminalPainter::TerminalPainter() { setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont)); }

void TerminalPainter::setFont(const QFont& font) {
  QFont base = font;
  base.setStyleHint(QFont::Monospace);
  base.setKerning(false);
  // Bit 0 is bold and bit 1 italic, so index 3 is both; paint builds its index the same way.
  for (int i = 0; i < 4; ++i) {
    fonts_[i] = base;
    fonts_[i].setBold(i & 1);
    fonts_[i].setItalic(i & 2);
  }
  raw_ = QRawFont::fromFont(fonts_[0]);
  // Glyph numbers belong to one font, so the old ones must go; a 0 makes paint fall back to
  // drawText.
  asciiGlyphs_.fill(0);
  if (raw_.isValid()) {
    for (char16_t c = 0x21; c < 0x7f; ++c) {
      const QList<quint32> g = raw_.glyphIndexesForString(QString(QChar(c)));
      if (g.size() == 1) asciiGlyphs_[c] = g[0];
    }
  }
  QFontMetricsF fm(base);
  cell_ = QSize(std::max(1, qCeil(fm.horizontalAdvance(QLatin1Char('M')))), std::max(1, qCeil(fm.height())));
  ascent_ = fm.ascent();
  underlinePos_ = std::max<qreal>(1, fm.underlinePos());
  strikePos_ = fm.strikeOutPos();
  lineWidth_ = std::max<qreal>(1, fm.lineWidth());
}

namespace {

QColor toQColor(const TerminalEmulator& term, VTermColor c, const QColor& fallback, bool isFg) {
  if (isFg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return fallback;
  if (VTERM_COLOR_IS_INDEXED(&c)) term.toRgb(&c);
  return QColor(c.rgb.red, c.rgb.green, c.rgb.blue);
}

}  // namespace

void TerminalPainter::paint(QPainter& p, const TerminalEmulator& term, int viewOffset, int firstRow, int endRow,
                            const std::optional<TerminalSelection>& selection, bool showCursor) const {
  const int cw = cell_.width();
  const int ch = cell_.height();
  const int cols = term.cols();
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, term.rows());
  const VTermPos cursor = term.cursor();
  const bool cursorShown = showCursor && term.cursorVisible();
  const int shape = term.cursorShape();
  QString glyph;
  // Consecutive plain ASCII cells of one colour, drawn as one glyph run before anything else
  // is painted, so the order of painting stays that of the cells.
  QColor runColour;
  QList<quint32> runGlyphs;
  QList<QPointF> runPositions;
  auto flushRun = [&](qreal baseline) {
    if (runGlyphs.isEmpty()) return;
    QGlyphRun g;
    g.setRawFont(raw_);
    g.setGlyphIndexes(runGlyphs);
    g.setPositions(runPositions);
    p.setPen(runColour);
    p.drawGlyphRun(QPointF(0, baseline), g);
    runGlyphs.clear();
    runPositions.clear();
  };

  for (int row = firstRow; row < endRow; ++row) {
    const int line = row - viewOffset;
    const int64_t id = term.lineId(line);
    const int y = row * ch;
    const qreal baseline = y + ascent_;
    for (int col = 0; col < cols; ++col) {
      VTermScreenCell c = term.cell(line, col);
      if (c.chars[0] == static_cast<uint32_t>(-1)) continue;  // drawn with the wide cell to its left
      const int width = std::clamp<int>(c.width, 1, cols - col);
      QColor fg = toQColor(term, c.fg, foreground, true);
      QColor bg = toQColor(term, c.bg, background, false);
      // Two reverses cancel out, and a selected cell flips once more, so it differs from its
      // unselected look either way.
      bool reverse = c.attrs.reverse != term.screenReverse();
      if (selection && selection->contains(id, col)) reverse = !reverse;
      if (reverse) std::swap(fg, bg);
      // Compared by line, not row, so the cursor moves down with its text when the view is
      // scrolled back.
      const bool atCursor = cursorShown && line == cursor.row && col == cursor.col;
      if (atCursor && shape == VTERM_PROP_CURSORSHAPE_BLOCK) {
        bg = caret;
        fg = background;
      }
      const QRect r(col * cw, y, cw * width, ch);
      // A cell that needs rectangles first flushes the waiting glyphs and is itself kept out of
      // the glyph runs.
      const bool fills = bg != background || atCursor || c.attrs.underline || c.attrs.strike;
      if (fills) flushRun(baseline);
      if (bg != background) p.fillRect(r, bg);
      if (atCursor && shape == VTERM_PROP_CURSORSHAPE_UNDERLINE)
        p.fillRect(QRectF(r.left(), r.bottom() + 1 - 2 * lineWidth_, r.width(), 2 * lineWidth_), caret);
      if (atCursor && shape == VTERM_PROP_CURSORSHAPE_BAR_LEFT)
        p.fillRect(QRectF(r.left(), r.top(), 2 * lineWidth_, r.height()), caret);

      const bool blank = c.chars[0] == 0 || c.chars[0] == ' ';
      const int fontIndex = (c.attrs.bold ? 1 : 0) | (c.attrs.italic ? 2 : 0);
      // only the regular face: bold and italic may be made up by the text layout
      const quint32 ascii = !blank && !fills && fontIndex == 0 && c.chars[0] < 0x7f && c.chars[1] == 0 && width == 1
                                ? asciiGlyphs_[c.chars[0]]
                                : 0;
      if (ascii != 0) {
        if (runColour != fg) {
          flushRun(baseline);
          runColour = fg;
        }
        runGlyphs.push_back(ascii);
        // Blank cells need not break a run, since each glyph carries its own x; y stays 0 because
        // flushRun adds the baseline.
        runPositions.push_back(QPointF(r.left(), 0));
      } else if (!blank) {
        flushRun(baseline);
        glyph.clear();
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) {
          char32_t u = c.chars[i];
          if (u > 0x10ffff || (u >= 0xd800 && u <= 0xdfff)) u = 0xfffd;
          glyph += QString::fromUcs4(&u, 1);
        }
        p.setFont(fonts_[(c.attrs.bold ? 1 : 0) | (c.attrs.italic ? 2 : 0)]);
        p.setPen(fg);
        p.drawText(QPointF(r.left(), y + ascent_), glyph);
      }
      if (c.attrs.underline) {
        const qreal uy = y + ascent_ + underlinePos_;
        p.fillRect(QRectF(r.left(), uy, r.width(), lineWidth_), fg);
        if (c.attrs.underline == VTERM_UNDERLINE_DOUBLE)
          p.fillRect(QRectF(r.left(), uy + 2 * lineWidth_, r.width(), lineWidth_), fg);
      }
      // Qt measures strikeOutPos upwards from the baseline and underlinePos downwards, hence the
      // minus here and the plus above.
      if (c.attrs.strike) p.fillRect(QRectF(r.left(), y + ascent_ - strikePos_, r.width(), lineWidth_), fg);
    }
    // The baseline belongs to this row, so no glyphs may be left waiting for the next one.
    flushRun(baseline);
  }
}

}  // namespace vl::app

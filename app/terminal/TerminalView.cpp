#include "terminal/TerminalView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QWheelEvent>

#include <algorithm>

#include "terminal/TerminalContainer.h"
#include "terminal/TerminalKeys.h"

namespace vl::app {

namespace {

VTermModifier toVTermMods(Qt::KeyboardModifiers mods) {
  int m = VTERM_MOD_NONE;
  if (mods & Qt::ShiftModifier) m |= VTERM_MOD_SHIFT;
  if (mods & Qt::AltModifier) m |= VTERM_MOD_ALT;
  if (mods & Qt::ControlModifier) m |= VTERM_MOD_CTRL;
  return static_cast<VTermModifier>(m);
}

int buttonNumber(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return 0;
  }
}

constexpr int kWheelLines = 3;  // lines per wheel notch

}  // namespace

TerminalView::TerminalView(QQuickItem* parent)
    : QQuickPaintedItem(parent), term_(std::make_unique<TerminalEmulator>(24, 80)) {
  setFlag(ItemHasContents, true);
  setFlag(ItemIsFocusScope, false);
  setAcceptedMouseButtons(Qt::LeftButton | Qt::MiddleButton | Qt::RightButton);
  setOpaquePainting(true);
  setFillColor(painter_.background);
  term_->setOutputSink([this](const char* s, std::size_t n) { emit bytesFromUser(QByteArray(s, qsizetype(n))); });
  lastPushed_ = term_->lineId(0);
}

TerminalView::~TerminalView() = default;

void TerminalView::feed(const QByteArray& bytes) { feed(bytes.constData(), std::size_t(bytes.size())); }

void TerminalView::feed(const char* bytes, std::size_t len) {
  term_->write(bytes, len);
  afterChange();
}

// Keeps the view where the user put it, and asks for one repaint of what changed;
// Qt merges every request until the next frame into one paint.
void TerminalView::afterChange() {
  const int64_t pushed = term_->lineId(0);
  if (term_->altScreen() != lastAlt_) {
    lastAlt_ = term_->altScreen();
    setViewOffset(0);
  } else if (viewOffset_ > 0 && pushed != lastPushed_) {
    setViewOffset(viewOffset_ + int(pushed - lastPushed_));
  }
  lastPushed_ = pushed;
  if (viewOffset_ > int(term_->scrollbackSize())) setViewOffset(int(term_->scrollbackSize()));
  if (term_->mouseMode() != lastMouseMode_) {
    lastMouseMode_ = term_->mouseMode();
    setAcceptHoverEvents(lastMouseMode_ == VTERM_PROP_MOUSE_MOVE);
  }
  TerminalEmulator::Damage d = term_->takeDamage();
  if (!d.any) return;
  const int ch = painter_.cellSize().height();
  if (viewOffset_ == 0 && term_->scrollbackSize() == lastScrollback_)
    update(QRect(0, d.firstRow * ch, int(width()) + 1, (d.endRow - d.firstRow) * ch));
  else
    update();
  lastScrollback_ = term_->scrollbackSize();
}

void TerminalView::setFont(const QFont& font) {
  painter_.setFont(font);
  updateGrid();
  update();
  emit fontChanged();
}

void TerminalView::setForegroundColor(const QColor& c) {
  painter_.foreground = c;
  update();
  emit colorsChanged();
}

void TerminalView::setBackgroundColor(const QColor& c) {
  painter_.background = c;
  setFillColor(c);
  update();
  emit colorsChanged();
}

void TerminalView::setCaretColor(const QColor& c) {
  painter_.caret = c;
  update();
  emit colorsChanged();
}

void TerminalView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) updateGrid();
}

// Whole cells that fit; a size below one cell keeps the last grid, and a single
// column is widened to the emulator's minimum (the reported size is the grid's).
void TerminalView::updateGrid() {
  const QSize cell = painter_.cellSize();
  const int cols = int(width()) / cell.width();
  const int rows = int(height()) / cell.height();
  if (cols < 1 || rows < 1) return;
  if (!term_->resize(rows, cols)) return;
  selection_.reset();
  afterChange();
  update();
  emit gridSizeChanged(term_->cols(), term_->rows());
}

void TerminalView::setViewOffset(int offset) {
  if (term_->altScreen()) offset = 0;  // the alternate screen has no scrollback
  offset = std::clamp(offset, 0, int(term_->scrollbackSize()));
  if (offset == viewOffset_) return;
  viewOffset_ = offset;
  update();
  emit scrollOffsetChanged();
}

void TerminalView::scrollLines(int lines) { setViewOffset(viewOffset_ + lines); }

void TerminalView::paste(const QString& text) {
  if (text.isEmpty()) return;
  setViewOffset(0);
  term_->paste(text.toUtf8().toStdString());
  afterChange();
}

void TerminalView::copy() {
  const QString text = selectedText();
  if (text.isEmpty()) return;
  if (QClipboard* cb = QGuiApplication::clipboard()) cb->setText(text);
}

QString TerminalView::selectedText() const {
  if (!selection_) return {};
  const TerminalSelection s = selection_->normalized();
  const int first = std::max(term_->lineOfId(s.startLine), -int(term_->scrollbackSize()));
  const int last = std::min(term_->lineOfId(s.endLine), term_->rows() - 1);
  QStringList lines;
  std::vector<int> starts;
  for (int line = first; line <= last; ++line) {
    const QString text = term_->lineText(line, &starts);
    const int64_t id = term_->lineId(line);
    const int c0 = id == s.startLine ? std::clamp(s.startCol, 0, term_->cols()) : 0;
    const int c1 = id == s.endLine ? std::clamp(s.endCol + 1, 0, term_->cols()) : term_->cols();
    QString part = text.mid(starts[c0], starts[c1] - starts[c0]);
    while (part.endsWith(QLatin1Char(' '))) part.chop(1);
    lines << part;
  }
  return lines.join(QLatin1Char('\n'));
}

void TerminalView::clearSelection() {
  if (!selection_) return;
  selection_.reset();
  update();
}

QString TerminalView::rowText(int row) const { return term_->lineText(row - viewOffset_); }

QString TerminalView::linkAt(int row, int col) const {
  if (row < 0 || row >= term_->rows() || col < 0 || col >= term_->cols()) return {};
  std::vector<int> starts;
  const QString text = term_->lineText(row - viewOffset_, &starts);
  const int pos = starts[col];
  static const QRegularExpression url(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s<>\"'`]+"));
  for (auto it = url.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    QString link = m.captured();
    // punctuation that ends a sentence, and a closing bracket the link did not open
    while (!link.isEmpty()) {
      const QChar last = link.back();
      if (QStringLiteral(".,;:!?").contains(last)) {
        link.chop(1);
      } else if ((last == ')' && link.count('(') < link.count(')')) ||
                 (last == ']' && link.count('[') < link.count(']')) ||
                 (last == '}' && link.count('{') < link.count('}'))) {
        link.chop(1);
      } else {
        break;
      }
    }
    if (pos >= m.capturedStart() && pos < m.capturedStart() + link.size()) return link;
  }
  return {};
}

void TerminalView::paint(QPainter* p) {
  ++paintCount_;
  const int ch = painter_.cellSize().height();
  int first = 0;
  int end = term_->rows();
  const QRectF clip = p->clipBoundingRect();
  if (!clip.isEmpty()) {
    first = std::max(0, int(clip.top()) / ch);
    end = std::min(term_->rows(), int(clip.bottom()) / ch + 1);
  }
  painter_.paint(*p, *term_, viewOffset_, first, end, selection_, viewOffset_ < term_->rows() - term_->cursor().row);
}

QPoint TerminalView::cellAt(QPointF pos) const {
  const QSize cell = painter_.cellSize();
  const int col = std::clamp(int(pos.x()) / cell.width(), 0, term_->cols() - 1);
  const int row = std::clamp(int(pos.y()) / cell.height(), 0, term_->rows() - 1);
  return QPoint(pos.x() < 0 ? 0 : col, pos.y() < 0 ? 0 : row);
}

// Shift keeps local selection even while the program reads the mouse.
bool TerminalView::reportsMouse(Qt::KeyboardModifiers mods) const {
  return term_->mouseMode() != VTERM_PROP_MOUSE_NONE && !(mods & Qt::ShiftModifier);
}

// Ctrl+W erases a word in the shell, and a terminal is where people type it without a
// thought: it goes to the terminal, not to the window's "Close Window".
bool TerminalView::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_W && mods == Qt::ControlModifier) {
      event->accept();
      return true;
    }
  }
  return QQuickPaintedItem::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
  const TerminalKeyAction a = translateKey(event->key(), event->modifiers(), event->text());
  switch (a.kind) {
    case TerminalKeyAction::Kind::None:
      event->ignore();
      return;
    case TerminalKeyAction::Kind::ScrollPageUp:
      scrollLines(std::max(1, term_->rows() - 1));
      break;
    case TerminalKeyAction::Kind::ScrollPageDown:
      scrollLines(-std::max(1, term_->rows() - 1));
      break;
    case TerminalKeyAction::Kind::Copy:
      copy();
      break;
    case TerminalKeyAction::Kind::Paste:
      if (QClipboard* cb = QGuiApplication::clipboard()) paste(cb->text());
      break;
    case TerminalKeyAction::Kind::Key:
    case TerminalKeyAction::Kind::Chars:
      setViewOffset(0);
      sendKey(*term_, a);
      afterChange();
      break;
  }
  event->accept();
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  forceActiveFocus(Qt::MouseFocusReason);
  const QPoint cell = cellAt(event->position());
  if (reportsMouse(event->modifiers())) {
    const int b = buttonNumber(event->button());
    if (b) {
      setViewOffset(0);
      term_->mouseMove(cell.y(), cell.x(), toVTermMods(event->modifiers()));
      term_->mouseButton(b, true, toVTermMods(event->modifiers()));
    }
    event->accept();
    return;
  }
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  if (event->modifiers() & Qt::ControlModifier) {
    const QString link = linkAt(cell.y(), cell.x());
    if (!link.isEmpty()) emit linkRequested(link);
    event->accept();
    return;
  }
  const int64_t id = term_->lineId(cell.y() - viewOffset_);
  selection_ = TerminalSelection{id, cell.x(), id, cell.x()};
  selecting_ = true;
  update();
  event->accept();
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint cell = cellAt(event->position());
  if (!selecting_ && reportsMouse(event->modifiers())) {
    term_->mouseMove(cell.y(), cell.x(), toVTermMods(event->modifiers()));
    return;
  }
  if (!selecting_ || !selection_) return;
  selection_->endLine = term_->lineId(cell.y() - viewOffset_);
  selection_->endCol = cell.x();
  update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint cell = cellAt(event->position());
  if (!selecting_ && reportsMouse(event->modifiers())) {
    if (const int b = buttonNumber(event->button())) {
      term_->mouseMove(cell.y(), cell.x(), toVTermMods(event->modifiers()));
      term_->mouseButton(b, false, toVTermMods(event->modifiers()));
    }
    return;
  }
  if (!selecting_) return;
  selecting_ = false;
  // a click without a drag selects nothing
  if (selection_ && selection_->startLine == selection_->endLine && selection_->startCol == selection_->endCol)
    clearSelection();
}

void TerminalView::hoverMoveEvent(QHoverEvent* event) {
  if (term_->mouseMode() != VTERM_PROP_MOUSE_MOVE) return;
  const QPoint cell = cellAt(event->position());
  term_->mouseMove(cell.y(), cell.x(), toVTermMods(event->modifiers()));
}

void TerminalView::wheelEvent(QWheelEvent* event) {
  const int notches = event->angleDelta().y() / 120;
  if (notches == 0) {
    event->ignore();
    return;
  }
  if (reportsMouse(event->modifiers())) {
    const QPoint cell = cellAt(event->position());
    term_->mouseMove(cell.y(), cell.x(), toVTermMods(event->modifiers()));
    for (int i = 0; i < std::abs(notches); ++i)
      term_->mouseButton(notches > 0 ? 4 : 5, true, toVTermMods(event->modifiers()));
  } else {
    scrollLines(notches * kWheelLines);
  }
  event->accept();
}

}  // namespace vl::app

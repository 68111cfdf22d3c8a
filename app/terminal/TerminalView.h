// The app's terminal view: a Qt Quick item over TerminalEmulator. It shows what
// the program prints, turns keys, pastes and mouse actions into bytes, keeps its
// size in character cells, and hands over a URL when the user Ctrl+clicks one.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalPainter.h"

namespace vl::app {

class TerminalView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
  Q_PROPERTY(QColor foregroundColor READ foregroundColor WRITE setForegroundColor NOTIFY colorsChanged)
  Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY colorsChanged)
  Q_PROPERTY(QColor caretColor READ caretColor WRITE setCaretColor NOTIFY colorsChanged)
  Q_PROPERTY(int columns READ columns NOTIFY gridSizeChanged)
  Q_PROPERTY(int rows READ rows NOTIFY gridSizeChanged)
  Q_PROPERTY(QSize cellSize READ cellSize NOTIFY fontChanged)
  Q_PROPERTY(int scrollOffset READ scrollOffset NOTIFY scrollOffsetChanged)

 public:
  explicit TerminalView(QQuickItem* parent = nullptr);
  ~TerminalView() override;

  // Output of the program, one block of bytes.
  Q_INVOKABLE void feed(const QByteArray& bytes);
  void feed(const char* bytes, std::size_t len);

  QFont font() const { return painter_.font(); }
  void setFont(const QFont& font);
  QColor foregroundColor() const { return painter_.foreground; }
  void setForegroundColor(const QColor& c);
  QColor backgroundColor() const { return painter_.background; }
  void setBackgroundColor(const QColor& c);
  QColor caretColor() const { return painter_.caret; }
  void setCaretColor(const QColor& c);

  int columns() const { return term_->cols(); }
  int rows() const { return term_->rows(); }
  QSize cellSize() const { return painter_.cellSize(); }

  // Lines of scrollback shown above the screen (0: at the bottom).
  int scrollOffset() const { return viewOffset_; }
  Q_INVOKABLE void scrollLines(int lines);  // positive: back in time

  // The user's paste (bracketed when the program asked for it), and copy of the
  // selection to the clipboard.
  Q_INVOKABLE void paste(const QString& text);
  Q_INVOKABLE void copy();
  Q_INVOKABLE QString selectedText() const;
  Q_INVOKABLE void clearSelection();
  // The URL written at a cell of the view, or empty.
  Q_INVOKABLE QString linkAt(int row, int col) const;
  // The text of one row of the view, as shown.
  Q_INVOKABLE QString rowText(int row) const;

  const TerminalEmulator& emulator() const { return *term_; }
  // How often paint() ran: updates are merged, so at most once per frame.
  int paintCount() const { return paintCount_; }

  void paint(QPainter* painter) override;

 signals:
  void gridSizeChanged(int columns, int rows);
  void bytesFromUser(const QByteArray& bytes);
  void linkRequested(const QString& link);
  void fontChanged();
  void colorsChanged();
  void scrollOffsetChanged();

 protected:
  bool event(QEvent* event) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void updateGrid();
  void afterChange();
  void setViewOffset(int offset);
  bool reportsMouse(Qt::KeyboardModifiers mods) const;
  QPoint cellAt(QPointF pos) const;  // x: column, y: view row, clamped to the grid

  std::unique_ptr<TerminalEmulator> term_;
  TerminalPainter painter_;
  int viewOffset_ = 0;
  std::size_t lastScrollback_ = 0;
  int64_t lastPushed_ = 0;
  bool lastAlt_ = false;
  int lastMouseMode_ = 0;
  std::optional<TerminalSelection> selection_;
  bool selecting_ = false;
  int paintCount_ = 0;
};

}  // namespace vl::app

// Places a surface's terminal view into QML: the view fills this item and stays with its
// surface when the item goes, so a page that is closed and reopened shows the same view.
#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "terminal/TerminalViewSurface.h"

namespace vl::app {

class TerminalContainer : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(vl::app::TerminalViewSurface* surface READ surface WRITE setSurface NOTIFY surfaceChanged)
  Q_PROPERTY(QQuickItem* view READ view NOTIFY surfaceChanged)

 public:
  explicit TerminalContainer(QQuickItem* parent = nullptr);
  ~TerminalContainer() override;

  TerminalViewSurface* surface() const { return surface_; }
  void setSurface(TerminalViewSurface* surface);
  QQuickItem* view() const { return view_; }

 signals:
  void surfaceChanged();

 protected:
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  void release();
  void fit();

  QPointer<TerminalViewSurface> surface_;
  QPointer<TerminalView> view_;
};

}  // namespace vl::app

#include "terminal/TerminalContainer.h"

#include <algorithm>

namespace vl::app {

TerminalContainer::TerminalContainer(QQuickItem* parent) : QQuickItem(parent) {}

TerminalContainer::~TerminalContainer() { release(); }

void TerminalContainer::setSurface(TerminalViewSurface* s) {
  if (s == surface_ && (view_ || !s)) return;
  release();
  surface_ = s;
  if (s) {
    view_ = s->makeView();
    view_->setParentItem(this);
    view_->setPosition(QPointF(0, 0));
    fit();
    view_->forceActiveFocus();
  }
  emit surfaceChanged();
}

void TerminalContainer::release() {
  // the view belongs to its surface: only taken out of this item
  if (view_ && view_->parentItem() == this) view_->setParentItem(nullptr);
  view_.clear();
}

void TerminalContainer::fit() {
  // a page laid out smaller than its margins gives an empty view, not a negative one
  if (view_) view_->setSize(QSizeF(std::max(0.0, width()), std::max(0.0, height())));
}

void TerminalContainer::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  fit();
}

}  // namespace vl::app

#include "terminal/TerminalViewSurface.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QQmlEngine>
#include <QUrl>

#include <cmath>

#include "bridge/MainQueue.h"
#include "chat/TerminalLook.h"

namespace vl::app {

TerminalViewSurface::TerminalViewSurface(UserSettings* settings, QObject* parent)
    : QObject(parent),
      ownSettings_(settings ? nullptr : std::make_unique<UserSettings>()),
      settings_(settings ? settings : ownSettings_.get()) {}

TerminalViewSurface::~TerminalViewSurface() = default;

void TerminalViewSurface::feed(const QByteArray& bytes) {
  if (view_) {
    view_->feed(bytes);
    return;
  }
  // whole chunks only, so the buffer ends at most one chunk past the limit
  if (pending_.size() >= kPendingLimit) return;
  pending_ += bytes;
}

TerminalView* TerminalViewSurface::makeView() {
  if (view_) return view_.get();
  view_ = std::make_unique<TerminalView>();
  // kept by this surface: QML only places it
  QQmlEngine::setObjectOwnership(view_.get(), QQmlEngine::CppOwnership);
  view_->setSize(QSizeF(800, 480));
  connect(view_.get(), &TerminalView::gridSizeChanged, this, &TerminalViewSurface::sizeReported);
  connect(view_.get(), &TerminalView::bytesFromUser, this, &TerminalViewSurface::bytesReported);
  connect(view_.get(), &TerminalView::linkRequested, this, [](const QString& link) { openLink(link); });
  size_ = {view_->columns(), view_->rows()};
  applyFont();
  if (!pending_.isEmpty()) {
    view_->feed(pending_);
    pending_ = QByteArray();
  }
  emit viewMade();
  return view_.get();
}

QFont TerminalViewSurface::fontFor(const QString& name, double size) {
  const int px = !(size >= 8) ? kDefaultFontSize : int(std::lround(std::min(size, 1000.0)));
  QFont font = name != QLatin1String("System") && QFontDatabase::hasFamily(name)
                   ? QFont(name)
                   : QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(px);
  font.setWeight(QFont::Normal);
  return font;
}

void TerminalViewSurface::applyFont() {
  if (!view_) return;
  view_->setFont(fontFor(settings_->terminalFont(), settings_->terminalFontSize()));
  applyTheme();
}

void TerminalViewSurface::applyTheme() {
  if (!view_) return;
  const TerminalLook::Theme theme = TerminalLook::theme(settings_->terminalTheme());
  const QColor text = TerminalLook::colour(theme.text);
  view_->setForegroundColor(text);
  view_->setBackgroundColor(TerminalLook::colour(theme.background));
  view_->setCaretColor(text);
}

QColor TerminalViewSurface::themeBackground(const QString& id) {
  return TerminalLook::colour(TerminalLook::theme(id).background);
}

bool TerminalViewSurface::openLink(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != QLatin1String("https")) return false;
  return QDesktopServices::openUrl(url);
}

void TerminalViewSurface::sizeReported(int columns, int rows) {
  size_ = {columns, rows};
  if (!delegate_) return;
  // one task per report; dropped when the model has gone by then
  postToMain([self = QPointer<TerminalViewSurface>(this), columns, rows] {
    if (self && self->delegate_) self->delegate_->gridSizeChanged(columns, rows);
  });
}

void TerminalViewSurface::bytesReported(const QByteArray& bytes) {
  if (!delegate_) return;
  postToMain([self = QPointer<TerminalViewSurface>(this), bytes] {
    if (self && self->delegate_) self->delegate_->bytesToSend(bytes);
  });
}

}  // namespace vl::app

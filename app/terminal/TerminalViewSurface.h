// The app's object around one terminal view: it makes the view on the first show, holds
// the output that arrives before that, applies the font and colour settings, and passes
// keystrokes, size changes and link clicks between the view and its session model.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "sessions/TerminalSurface.h"
#include "store/UserSettings.h"
#include "terminal/TerminalView.h"

namespace vl::app {

class TerminalViewSurface : public QObject, public TerminalSurface {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a terminal session's surface is made by the program")
  Q_PROPERTY(vl::app::UserSettings* settings READ settings CONSTANT)
  Q_PROPERTY(bool hasView READ hasView NOTIFY viewMade)

 public:
  // Output past this many pending bytes is dropped until the view exists.
  static constexpr qsizetype kPendingLimit = 4'000'000;
  static constexpr int kDefaultFontSize = 13;

  // `settings`: where the font and theme are read; nullptr: the app's settings.
  explicit TerminalViewSurface(UserSettings* settings = nullptr, QObject* parent = nullptr);
  ~TerminalViewSurface() override;

  void setSurfaceDelegate(TerminalSurfaceDelegate* delegate) override { delegate_ = delegate; }
  TerminalSurfaceDelegate* surfaceDelegate() const override { return delegate_; }
  GridSize gridSize() const override { return size_; }
  void feed(const QByteArray& bytes) override;

  // The view, made on the first call at 800 by 480 with the font, the theme and what is
  // pending; later calls return the same view.
  Q_INVOKABLE vl::app::TerminalView* makeView();
  TerminalView* view() const { return view_.get(); }
  bool hasView() const { return view_ != nullptr; }
  const QByteArray& pending() const { return pending_; }

  // Read the settings again; nothing before the view exists. The font also applies the theme.
  Q_INVOKABLE void applyFont();
  Q_INVOKABLE void applyTheme();
  // The colour of a theme's background, for the page around the view.
  Q_INVOKABLE static QColor themeBackground(const QString& id);

  // The font for a stored name and size: below 8 becomes 13; "System", or a family that
  // is not installed, gives the system's fixed font. Sizes are logical pixels.
  static QFont fontFor(const QString& name, double size);
  // Opens `text` in the browser only when it is an https URL; true when it did.
  static bool openLink(const QString& text);

 signals:
  void viewMade();

 private:
  UserSettings* settings() const { return settings_; }
  void sizeReported(int columns, int rows);
  void bytesReported(const QByteArray& bytes);

  std::unique_ptr<UserSettings> ownSettings_;
  UserSettings* settings_;
  std::unique_ptr<TerminalView> view_;
  QByteArray pending_;
  TerminalSurfaceDelegate* delegate_ = nullptr;
  GridSize size_;
};

}  // namespace vl::app

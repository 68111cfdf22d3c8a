// The View menu's text-size commands: they change the chat text scale and the terminal font
// size together, writing straight to the stored settings, so every view that reads them
// follows at once. They keep no state of their own.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "store/UserSettings.h"

namespace vl::app {

class TextSize : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the scene's one text size")

 public:
  static constexpr double kChatScale = UserSettings::kChatTextScaleDefault;
  static constexpr double kChatScaleMin = 0.8;
  static constexpr double kChatScaleMax = 1.8;
  static constexpr double kTerminalSize = UserSettings::kTerminalFontSizeDefault;
  static constexpr double kTerminalSizeMin = 9.0;
  static constexpr double kTerminalSizeMax = 24.0;

  // `settings` must outlive this object.
  explicit TextSize(UserSettings& settings, QObject* parent = nullptr);

  // One step bigger (+1) or smaller (-1).
  Q_INVOKABLE void stepTextSize(int step);
  // "Actual Size": exactly 1.0 and 13.
  Q_INVOKABLE void resetTextSize();

  // The next values for a stored one. The scale counts as 1.0 unless above 0; it moves by a
  // tenth on its decimal form, rounded half away from zero, then into 0.8–1.8. The terminal
  // size counts as 13 below 8; it moves by a point into 9–24, not rounded.
  static double nextChatScale(double stored, int step);
  static double nextTerminalSize(double stored, int step);

 private:
  UserSettings& settings_;
};

}  // namespace vl::app

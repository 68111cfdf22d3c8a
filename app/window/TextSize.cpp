#include "window/TextSize.h"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <cmath>

#include "store/UserSettings.h"

namespace vl::app {

namespace {

// round(value × 10) with halves away from zero, for 0 < value < 1000, worked on the value's
// shortest decimal text: a binary double such as 1.15 sits just below its decimal, and
// arithmetic on it would round a tenth low.
long tenthsOf(double value) {
  const QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
  const qsizetype dot = text.indexOf(QLatin1Char('.'));
  const QString whole = dot < 0 ? text : text.left(dot);
  const QString fraction = dot < 0 ? QString() : text.mid(dot + 1);
  long tenths = whole.toLong() * 10;
  if (!fraction.isEmpty()) tenths += fraction[0].digitValue();
  if (fraction.size() > 1 && fraction[1].digitValue() >= 5) ++tenths;
  return tenths;
}

}  // namespace

TextSize::TextSize(UserSettings& settings, QObject* parent) : QObject(parent), settings_(settings) {}

double TextSize::nextChatScale(double stored, int step) {
  const double base = std::isfinite(stored) && stored > 0 ? stored : kChatScale;
  // Far above the range the result is its top whatever the step.
  if (base >= 100) return kChatScaleMax;
  const long lowest = std::lround(kChatScaleMin * 10);
  const long highest = std::lround(kChatScaleMax * 10);
  const long tenths = std::clamp(tenthsOf(base) + step, lowest, highest);
  return double(tenths) / 10.0;
}

double TextSize::nextTerminalSize(double stored, int step) {
  const double base = std::isfinite(stored) && stored >= 8 ? stored : kTerminalSize;
  return std::clamp(base + step, kTerminalSizeMin, kTerminalSizeMax);
}

void TextSize::stepTextSize(int step) {
  settings_.setChatTextScale(nextChatScale(settings_.chatTextScale(), step));
  settings_.setTerminalFontSize(nextTerminalSize(settings_.terminalFontSize(), step));
}

void TextSize::resetTextSize() {
  settings_.setChatTextScale(kChatScale);
  settings_.setTerminalFontSize(kTerminalSize);
}

}  // namespace vl::app

#include "health/FileSize.h"

#include <array>
#include <cmath>

namespace vl::app {

namespace {

struct Unit {
  const char* name;
  double size;
  int decimals;
};

constexpr std::array<Unit, 6> kUnits{{
    {"KB", 1e3, 0},
    {"MB", 1e6, 1},
    {"GB", 1e9, 2},
    {"TB", 1e12, 2},
    {"PB", 1e15, 2},
    {"EB", 1e18, 2},
}};

}  // namespace

QString fileSizeText(int64_t bytes, const QLocale& locale) {
  const bool negative = bytes < 0;
  // the magnitude as unsigned, so the smallest value has one too
  const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(bytes) : uint64_t(bytes);
  const QString sign = negative ? locale.negativeSign() : QString();
  if (magnitude < 1000) {
    return sign + QString::number(magnitude) + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
  }
  size_t unit = 0;
  while (unit + 1 < kUnits.size() && double(magnitude) >= kUnits[unit + 1].size) ++unit;
  double shown = 0;
  for (;;) {
    const double scale = std::pow(10.0, kUnits[unit].decimals);
    shown = std::round(double(magnitude) / kUnits[unit].size * scale) / scale;
    if (shown < 1000 || unit + 1 == kUnits.size()) break;
    ++unit;  // rounding reached 1000 of this unit: one of the next
  }
  QString number = QString::number(shown, 'f', kUnits[unit].decimals);
  if (number.contains(QLatin1Char('.'))) {
    while (number.endsWith(QLatin1Char('0'))) number.chop(1);
    if (number.endsWith(QLatin1Char('.'))) number.chop(1);
  }
  number.replace(QLatin1Char('.'), locale.decimalPoint());
  return sign + number + QLatin1Char(' ') + QLatin1String(kUnits[unit].name);
}

}  // namespace vl::app

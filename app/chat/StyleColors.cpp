/*
 * Finds a fixed colour by a case-sensitive scan of a small compile-time table.
 */
#include "chat/StyleColors.h"

namespace vl::app::StyleColors {

QColor named(const QString& name) {
  struct Row {
    const char* name;
    QRgb rgb;
  };
  static constexpr Row rows[] = {{"orange", 0xFF9500}, {"red", 0xFF3B30},  {"green", 0x28CD41},
                                 {"purple", 0xAF52DE}, {"pink", 0xFF2D55}, {"gray", 0x8E8E93}};
  // QColor(QRgb) ignores the alpha byte, so 0xFF9500 comes out opaque.
  for (const Row& row : rows)
    if (name == QLatin1String(row.name)) return QColor(row.rgb);
  return {};
}

}  // namespace vl::app::StyleColors

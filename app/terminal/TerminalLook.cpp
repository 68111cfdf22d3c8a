/*
 * Serves a built-in table of terminal themes, looked up by id, and unpacks 0xRRGGBB numbers into
 * opaque colours.
 */
#include "terminal/TerminalLook.h"

namespace vl::app::TerminalLook {

const QList<Theme>& themes() {
  static const QList<Theme> table = {
      {QStringLiteral("default"), QStringLiteral("Standard"), 0xE6E6E6, 0x000000},
  };
  return table;
}

Theme theme(const QString& id) {
  const auto& table = themes();
  for (const Theme& t : table)
    if (t.id == id) return t;
  // An unknown id gets the first entry, so the table must not be empty.
  return table.front();
}

QColor color(std::uint32_t rgb) {
  return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace vl::app::TerminalLook

/*
 * Keeps the terminal themes in one table built on first use, looks them up by id, and unpacks
 * their packed numbers into colours.
 */
#include "chat/TerminalLook.h"

namespace vl::app::TerminalLook {

const QList<Theme>& themes() {
  static const QList<Theme> table = {
      {QStringLiteral("default"), QStringLiteral("Standard"), 0xE6E6E6, 0x000000},
      {QStringLiteral("green"), QStringLiteral("Classic green"), 0x33FF33, 0x000000},
      {QStringLiteral("amber"), QStringLiteral("Amber"), 0xFFB000, 0x0A0600},
      {QStringLiteral("dracula"), QStringLiteral("Dracula"), 0xF8F8F2, 0x282A36},
      {QStringLiteral("solarized"), QStringLiteral("Solarized dark"), 0x93A1A1, 0x002B36},
      {QStringLiteral("nord"), QStringLiteral("Nord"), 0xD8DEE9, 0x2E3440},
      {QStringLiteral("paper"), QStringLiteral("Paper"), 0x1A1A1A, 0xFAF8F2},
  };
  return table;
}

Theme theme(const QString& id) {
  const auto& table = themes();
  for (const Theme& t : table)
    if (t.id == id) return t;
  // This fallback is the "default" row only while that row stays first in the table.
  return table.front();
}

QColor colour(std::uint32_t rgb) {
  // 0xFFB000 splits into 255, 176 and 0; alpha defaults to 255.
  return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace vl::app::TerminalLook

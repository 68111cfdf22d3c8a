// The built-in terminal colour themes and their lookup by the stored id. Pure values: the
// terminal page, the chat views and the settings page read the same table.
#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <cstdint>

namespace vl::app::TerminalLook {

struct Theme {
  QString id;
  QString name;
  std::uint32_t text = 0;        // 0xRRGGBB
  std::uint32_t background = 0;  // 0xRRGGBB
};

// The themes in the order pickers list them.
const QList<Theme>& themes();

// The first theme with exactly this id, else the "default" theme. Never fails.
Theme theme(const QString& id);

// The opaque sRGB colour of 0xRRGGBB; the top byte is ignored.
QColor colour(std::uint32_t rgb);

}  // namespace vl::app::TerminalLook

// The named colours of the chat styles, for C++ (the code highlighter) and for the Styles
// singleton of Velmora.Chat alike.
#pragma once

#include <QColor>
#include <QString>

namespace vl::app::StyleColors {

// "orange" #FF9500, "red" #FF3B30, "green" #28CD41, "purple" #AF52DE, "pink" #FF2D55 and
// "gray" #8E8E93, by exact name; any other name gives an invalid colour.
QColor named(const QString& name);

}  // namespace vl::app::StyleColors

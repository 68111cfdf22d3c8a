// How the user's own chat messages look: the bubble colours by name and the chat font by
// design. Pure functions; the bubble itself is ChatBubble.qml, which reads the two stored
// bubble settings.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace vl::app::ChatLook {

// The family that stands in for a rounded system design, when fontconfig has it.
inline constexpr const char* kRoundedFamily = "Comfortaa";
// The chat font's size at scale 1, in logical pixels.
inline constexpr double kBaseSize = 13;

// The opaque bubble colour of an exact, case-sensitive name; any other name gives blue.
QColor bubbleColor(const QString& name);

// The chat font of a design ("mono", "serif", "rounded"; anything else the general font) at
// 13 × scale logical pixels, the fraction kept and the scale not clamped; no weight is set.
QFont fontForDesign(const QString& design, double scale);

// The chat column's font: with the terminal look ("terminal", exact) the terminal typeface
// ("System": the system's fixed font) at 13 × scale, else fontForDesign of `textFont`.
QFont chatFont(const QString& style, const QString& textFont, const QString& terminalFont, double scale);

// The chat column's greatest width in logical pixels for a "chatWidth" value; 0: no limit.
double columnWidth(const QString& width);

// `font` sized to `pixels` logical pixels, fraction kept: QFont takes whole pixels only, so
// the size goes in as points at the display's dots per inch, as Qt Quick draws them.
QFont withPixelSize(QFont font, double pixels);
// The size in logical pixels that a font is drawn at.
double pixelSizeOf(const QFont& font);

}  // namespace vl::app::ChatLook

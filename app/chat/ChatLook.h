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

// The range of the chat text scale that the settings page and the text-size commands write.
inline constexpr double kTextScaleMin = 0.8;
inline constexpr double kTextScaleMax = 1.8;
// The bubble's see-through when the stored one is no number.
inline constexpr double kBubbleOpacityDefault = 0.85;

// The scale the chat views draw with, from the stored "chatTextScale": limited to 0.8–1.8;
// a value that is no finite number, zero or less, reads as 1.0 (a stored value is never
// rewritten for it). fontForDesign itself takes any scale.
double textScale(double stored);
// The bubble's see-through from the stored "chatBubbleOpacity": limited to 0–1; a value that
// is no finite number reads as 0.85.
double bubbleOpacity(double stored);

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

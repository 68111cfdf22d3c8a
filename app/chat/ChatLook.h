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

// ---- the look's colours. The chat draws on a ground of the chosen look (the terminal
// theme's background with the terminal look, else the window colour) in that look's text
// colour; the lighter steps of the text are mixed toward the ground, never so far that
// the app's own text falls under the contrast below.

// WCAG 2 contrast for normal text (AA).
inline constexpr double kTextContrast = 4.5;
// The see-through of the lighter text steps on the platform: secondary and tertiary.
inline constexpr double kSecondaryAlpha = 0.55;
inline constexpr double kTertiaryAlpha = 0.33;

// WCAG 2 relative luminance of an sRGB colour (its alpha ignored), and the contrast ratio of
// two colours (1 to 21, either order).
double luminance(const QColor& c);
double contrastRatio(const QColor& a, const QColor& b);
// `top` laid over `base` at top's alpha: the opaque colour one sees.
QColor over(const QColor& top, const QColor& base);
// A lighter step of `text` on the opaque `background`: text at `alpha` over it, opaque, the
// alpha raised as little as needed for kTextContrast (the text itself where even it does
// not reach it).
QColor textStep(const QColor& text, const QColor& background, double alpha);
// A coloured text (a state in orange or red) on `background`: mixed toward `text` as little
// as needed for kTextContrast; the colour itself where it reaches it already.
QColor readableOn(const QColor& colour, const QColor& background, const QColor& text);

// The ground and the text colour of a chat look ("terminal", exact, with the theme of
// `themeId`; else the window's colours, given as the system palette has them).
struct Ground {
  QColor background;
  QColor text;
};
Ground ground(const QString& style, const QString& themeId, const QColor& window, const QColor& windowText);

// A selection's ground on which `highlightedText` reaches kTextContrast: `highlight` moved
// toward the dark (or light) end as little as needed; itself when readable already. Selected
// rows of lists and of the file dialog use it.
QColor readableHighlight(const QColor& highlight, const QColor& highlightedText);

// `font` sized to `pixels` logical pixels, fraction kept: QFont takes whole pixels only, so
// the size goes in as points at the display's dots per inch, as Qt Quick draws them.
QFont withPixelSize(QFont font, double pixels);
// The size in logical pixels that a font is drawn at.
double pixelSizeOf(const QFont& font);

}  // namespace vl::app::ChatLook

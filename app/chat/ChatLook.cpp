/*
 * Turns stored look settings into the fonts, widths and colours that the chat draws with. Fonts go
 * through withPixelSize(), which converts pixels to points with the same dots per inch that
 * pixelSizeOf() uses to convert back. Colours are first flattened to opaque ones with over(), then
 * mixed toward a second colour until contrastRatio() reaches kTextContrast. The functions keep no
 * state of their own; font sizes depend on the primary screen at the time of the call.
 */
#include "chat/ChatLook.h"

#include "chat/TerminalLook.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace vl::app::ChatLook {

namespace {

// The dots per inch Qt's fonts convert points with (whole, as Qt rounds them).
double fontDpi() {
  if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi)) return 96;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) return std::round(screen->logicalDotsPerInchY());
  // Without a screen a fixed value still lets sizes convert in both directions.
  return 100;
}

}  // namespace

double textScale(double stored) {
  // The check comes before the clamp because std::clamp hands NaN back unchanged. So 0.5 gives 0.8
  // and 2.5 gives 1.8, but -1 gives 1.0 and not the minimum.
  if (!std::isfinite(stored) || stored <= 0) return 1.0;
  return std::clamp(stored, kTextScaleMin, kTextScaleMax);
}

double bubbleOpacity(double stored) {
  // Unlike the text scale, zero and negative values are not replaced by the default here: they
  // clamp to 0, a fully clear bubble.
  if (!std::isfinite(stored)) return kBubbleOpacityDefault;
  return std::clamp(stored, 0.0, 1.0);
}

// Blue has no row in the table: the name "blue" reaches the fallback just as an unknown name does.
QColor bubbleColor(const QString& name) {
  struct Row {
    const char* name;
    double r, g, b;
  };
  static constexpr Row rows[] = {
      {"teal", 0.19, 0.69, 0.78},  {"green", 0.2, 0.78, 0.35}, {"purple", 0.69, 0.32, 0.87},
      {"orange", 1.0, 0.58, 0.0},  {"pink", 1.0, 0.22, 0.37},  {"gray", 0.56, 0.56, 0.58},
  };
  for (const Row& row : rows)
    if (name == QLatin1String(row.name)) return QColor::fromRgbF(float(row.r), float(row.g), float(row.b));
  return QColor::fromRgbF(0.0f, 0.48f, 1.0f);
}

QFont fontForDesign(const QString& design, double scale) {
  QFont font;
  if (design == u"mono") {
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  } else if (design == u"serif") {
    font = QFont(QStringLiteral("serif"));
    // The hint steers Qt's choice of a substitute when no family of this name is found.
    font.setStyleHint(QFont::Serif);
  } else if (design == u"rounded" && QFontDatabase::hasFamily(QString::fromLatin1(kRoundedFamily))) {
    font = QFont(QString::fromLatin1(kRoundedFamily));
  } else {
    font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  }
  return withPixelSize(font, kBaseSize * scale);
}

QFont chatFont(const QString& style, const QString& textFont, const QString& terminalFont, double scale) {
  if (style != u"terminal") return fontForDesign(textFont, scale);
  if (terminalFont == u"System") return fontForDesign(QStringLiteral("mono"), scale);
  QFont font(terminalFont);
  font.setStyleHint(QFont::Monospace);
  return withPixelSize(font, kBaseSize * scale);
}

double columnWidth(const QString& width) {
  if (width == u"narrow") return 620;
  if (width == u"wide") return 1040;
  // Zero stands for "no limit", so a caller must test for it before using the result as a width.
  if (width == u"full") return 0;
  return 760;
}

// At 96 dots per inch, 13 pixels become 13 * 72 / 96 = 9.75 points. The font is taken by value, so
// the caller's own stays as it was.
QFont withPixelSize(QFont font, double pixels) {
  // QFont refuses sizes of zero or less, and NaN; such a scale keeps the font's own size
  if (std::isfinite(pixels) && pixels > 0) font.setPointSizeF(pixels * 72.0 / fontDpi());
  return font;
}

double luminance(const QColor& c) {
  const auto channel = [](float v) {
    const double d = v;
    return d <= 0.04045 ? d / 12.92 : std::pow((d + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = c.toRgb();
  return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  // The 0.05 keeps the divisor above zero for black: white on black gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

// In 8-bit channels, as the views draw and compare colours: a mix just at the contrast
// must not fall under it when rounded.
QColor mixed(const QColor& from, const QColor& to, double t) {
  const QColor a = from.toRgb();
  const QColor b = to.toRgb();
  const auto mix = [t](int x, int y) { return int(std::lround(x * (1 - t) + y * t)); };
  return QColor::fromRgb(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

// The least t in [from, 1] at which mixed(a, b, t) reaches the contrast on `background`;
// contrast grows with t here, as b stands further from the background than a does.
double leastReaching(const QColor& a, const QColor& b, const QColor& background, double from) {
  if (contrastRatio(mixed(a, b, from), background) >= kTextContrast) return from;
  // Even b falls short, so there is nothing to search for: t = 1 gives b itself.
  if (contrastRatio(b, background) < kTextContrast) return 1;
  // From here on lo falls short of the contrast and hi reaches it. Each step keeps that true,
  // which is why hi is returned and not the last middle.
  double lo = from;
  double hi = 1;
  // 24 halvings narrow the range to under a ten-millionth, far finer than one step of an 8-bit
  // channel.
  for (int i = 0; i < 24; ++i) {
    const double mid = (lo + hi) / 2;
    (contrastRatio(mixed(a, b, mid), background) >= kTextContrast ? hi : lo) = mid;
  }
  return hi;
}

}  // namespace

QColor over(const QColor& top, const QColor& base) { return mixed(base, top, std::clamp(top.alphaF(), 0.0f, 1.0f)); }

// Black text on white at 0.33 gives grey 171, with a contrast of about 2.3. The search raises t to
// about 0.535, which gives grey 118 and about 4.54; grey 119 would give only 4.48. An alpha that
// is no finite number counts as 1, the full text colour.
QColor textStep(const QColor& text, const QColor& background, double alpha) {
  const QColor ground = over(background, Qt::black);
  const double a = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
  return mixed(ground, text, leastReaching(ground, text, ground, a));
}

QColor readableOn(const QColor& colour, const QColor& background, const QColor& text) {
  const QColor ground = over(background, Qt::black);
  // A see-through colour is judged as it appears on the ground, since luminance() ignores alpha.
  const QColor own = over(colour, ground);
  return mixed(own, text, leastReaching(own, text, ground, 0));
}

Ground ground(const QString& style, const QString& themeId, const QColor& window, const QColor& windowText) {
  if (style != u"terminal") return {window, windowText};
  const TerminalLook::Theme t = TerminalLook::theme(themeId);
  return {TerminalLook::colour(t.background), TerminalLook::colour(t.text)};
}

QColor readableHighlight(const QColor& highlight, const QColor& highlightedText) {
  const QColor ground = over(highlight, Qt::white);
  // Returns the flattened colour, so the result is opaque even when `highlight` was not.
  if (contrastRatio(highlightedText, ground) >= kTextContrast) return ground;
  // toward the end the highlighted text stands furthest from
  const QColor end = luminance(highlightedText) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
  double lo = 0;
  double hi = 1;
  for (int i = 0; i < 24; ++i) {
    const double mid = (lo + hi) / 2;
    (contrastRatio(highlightedText, mixed(ground, end, mid)) >= kTextContrast ? hi : lo) = mid;
  }
  return mixed(ground, end, hi);
}

double pixelSizeOf(const QFont& font) {
  // pixelSize() is -1 for a font sized in points, as withPixelSize() makes them; the size is then
  // converted back, 9.75 points at 96 dots per inch to 13 pixels.
  if (font.pixelSize() > 0) return font.pixelSize();
  return font.pointSizeF() * fontDpi() / 72.0;
}

}  // namespace vl::app::ChatLook

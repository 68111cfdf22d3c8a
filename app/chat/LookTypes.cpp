/*
 * Hands the look functions to QML. The methods are static and hold no state: most pass their
 * arguments straight on to ChatLook, while named colours come from StyleColors and themes from
 * TerminalLook. Where a result is a plain C++ struct, it is repacked as a map that QML can read by
 * key.
 */
#include "chat/LookTypes.h"

#include "chat/ChatLook.h"
#include "chat/StyleColors.h"
#include "chat/TerminalLook.h"

namespace vl::app {

namespace {

// The keys are what views read by name, so renaming one here breaks them without a compile error.
// Both colours pass through TerminalLook::colour() to become QColor values.
QVariantMap themeMap(const TerminalLook::Theme& t) {
  return {{QStringLiteral("id"), t.id},
          {QStringLiteral("name"), t.name},
          {QStringLiteral("text"), TerminalLook::colour(t.text)},
          {QStringLiteral("background"), TerminalLook::colour(t.background)}};
}

}  // namespace

QColor ChatLookType::bubbleColor(const QString& name) { return ChatLook::bubbleColor(name); }

QFont ChatLookType::fontForDesign(const QString& design, double scale) { return ChatLook::fontForDesign(design, scale); }

QFont ChatLookType::chatFont(const QString& style, const QString& textFont, const QString& terminalFont,
                             double scale) {
  return ChatLook::chatFont(style, textFont, terminalFont, scale);
}

double ChatLookType::columnWidth(const QString& width) { return ChatLook::columnWidth(width); }

double ChatLookType::textScale(double stored) { return ChatLook::textScale(stored); }

double ChatLookType::bubbleOpacity(double stored) { return ChatLook::bubbleOpacity(stored); }

// A size of zero or less, or one that is not finite, leaves the font's size as it was.
QFont ChatLookType::sized(const QFont& font, double pixels) { return ChatLook::withPixelSize(font, pixels); }

QFont ChatLookType::weighted(const QFont& font, int weight) {
  QFont out = font;
  // QML passes a plain int, while setWeight() takes the enum, hence the cast; 400 is normal and
  // 700 is bold.
  out.setWeight(QFont::Weight(weight));
  return out;
}

QColor ChatLookType::namedColor(const QString& name) { return StyleColors::named(name); }

QColor ChatLookType::textStep(const QColor& text, const QColor& background, double alpha) {
  return ChatLook::textStep(text, background, alpha);
}

QColor ChatLookType::readableOn(const QColor& colour, const QColor& background, const QColor& text) {
  return ChatLook::readableOn(colour, background, text);
}

QColor ChatLookType::over(const QColor& top, const QColor& base) { return ChatLook::over(top, base); }

double ChatLookType::contrastRatio(const QColor& a, const QColor& b) { return ChatLook::contrastRatio(a, b); }

QColor ChatLookType::readableHighlight(const QColor& highlight, const QColor& highlightedText) {
  return ChatLook::readableHighlight(highlight, highlightedText);
}

// The result is a snapshot: a view has to call again when the style, the theme or the window
// colours change.
QVariantMap ChatLookType::ground(const QString& style, const QString& themeId, const QColor& window,
                                 const QColor& windowText) {
  const ChatLook::Ground g = ChatLook::ground(style, themeId, window, windowText);
  return {{QStringLiteral("background"), g.background}, {QStringLiteral("text"), g.text}};
}

// Builds a new list on each read. The property is declared CONSTANT and has no change signal, so
// bindings would not notice if the set of themes changed while the app runs.
QVariantList TerminalLookType::themes() {
  QVariantList out;
  for (const TerminalLook::Theme& t : TerminalLook::themes()) out.push_back(themeMap(t));
  return out;
}

QVariantMap TerminalLookType::theme(const QString& id) { return themeMap(TerminalLook::theme(id)); }

}  // namespace vl::app

// The chat and terminal looks: the theme table and its lookup, the colour conversion, the
// bubble colours, the chat font of each design, and the contrast of every look's text.
#include "chat/ChatLook.h"
#include "chat/StyleColors.h"
#include "chat/TerminalLook.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <limits>

#include <gtest/gtest.h>

namespace vl::app {
namespace {

TEST(TerminalLook, SevenThemesInTheirOrder) {
  struct Row {
    const char* id;
    const char* name;
    std::uint32_t text, background;
  };
  const Row want[] = {
      {"default", "Standard", 0xE6E6E6, 0x000000},    {"green", "Classic green", 0x33FF33, 0x000000},
      {"amber", "Amber", 0xFFB000, 0x0A0600},         {"dracula", "Dracula", 0xF8F8F2, 0x282A36},
      {"solarized", "Solarized dark", 0x93A1A1, 0x002B36}, {"nord", "Nord", 0xD8DEE9, 0x2E3440},
      {"paper", "Paper", 0x1A1A1A, 0xFAF8F2},
  };
  const auto& themes = TerminalLook::themes();
  ASSERT_EQ(themes.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(themes[i].id, QString::fromLatin1(want[i].id));
    EXPECT_EQ(themes[i].name, QString::fromLatin1(want[i].name));
    EXPECT_EQ(themes[i].text, want[i].text);
    EXPECT_EQ(themes[i].background, want[i].background);
    // every id finds its own row
    EXPECT_EQ(TerminalLook::theme(themes[i].id).name, themes[i].name);
  }
}

TEST(TerminalLook, OnlyAnExactIdFindsItsTheme) {
  for (const char* id : {"Nord", "NORD", "nord ", "nord-ish", "", "no-such-theme", "Default"}) {
    const TerminalLook::Theme t = TerminalLook::theme(QString::fromUtf8(id));
    EXPECT_EQ(t.id, QStringLiteral("default")) << id;
    EXPECT_EQ(t.name, QStringLiteral("Standard")) << id;
    EXPECT_EQ(t.text, 0xE6E6E6u) << id;
    EXPECT_EQ(t.background, 0x000000u) << id;
  }
  const TerminalLook::Theme nord = TerminalLook::theme(QStringLiteral("nord"));
  EXPECT_EQ(nord.name, QStringLiteral("Nord"));
  EXPECT_EQ(nord.text, 0xD8DEE9u);
  EXPECT_EQ(nord.background, 0x2E3440u);
}

TEST(TerminalLook, ColoursAreOpaqueChannelsOfTheNumber) {
  struct Case {
    std::uint32_t v;
    int r, g, b;
  };
  for (const Case& c : {Case{0x0A0600, 10, 6, 0}, Case{0xFF2E3440, 0x2E, 0x34, 0x40}, Case{0x000000, 0, 0, 0},
                        Case{0xFAF8F2, 0xFA, 0xF8, 0xF2}}) {
    const QColor colour = TerminalLook::colour(c.v);
    EXPECT_EQ(colour, QColor(c.r, c.g, c.b)) << std::hex << c.v;
    EXPECT_EQ(colour.alpha(), 255);
    EXPECT_EQ(colour.spec(), QColor::Rgb);
  }
}

TEST(ChatLook, BubbleColoursByExactName) {
  struct Case {
    const char* name;
    double r, g, b;
  };
  const Case cases[] = {
      {"teal", 0.19, 0.69, 0.78}, {"green", 0.2, 0.78, 0.35}, {"purple", 0.69, 0.32, 0.87},
      {"orange", 1.0, 0.58, 0.0}, {"pink", 1.0, 0.22, 0.37},  {"gray", 0.56, 0.56, 0.58},
      {"blue", 0.0, 0.48, 1.0},   {"Teal", 0.0, 0.48, 1.0},   {"", 0.0, 0.48, 1.0},
      {"grey", 0.0, 0.48, 1.0},   {"teal ", 0.0, 0.48, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QColor colour = ChatLook::bubbleColor(QString::fromUtf8(c.name));
    // QColor keeps 16 bits a channel
    EXPECT_NEAR(colour.redF(), c.r, 1.0 / 65535);
    EXPECT_NEAR(colour.greenF(), c.g, 1.0 / 65535);
    EXPECT_NEAR(colour.blueF(), c.b, 1.0 / 65535);
    EXPECT_EQ(colour.alphaF(), 1.0);
  }
}

TEST(ChatLook, FontOfEachDesignAtThirteenTimesTheScale) {
  const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  const bool hasRounded = QFontDatabase::hasFamily(QString::fromLatin1(ChatLook::kRoundedFamily));
  struct Case {
    const char* design;
    double scale;
    QString family;
    double pixels;
  };
  const Case cases[] = {
      {"mono", 1.5, fixed.family(), 19.5},
      {"system", 1.0, general.family(), 13},
      {"Serif", 1.0, general.family(), 13},
      {"", 1.0, general.family(), 13},
      {"serif", 1.0, QStringLiteral("serif"), 13},
      {"rounded", 1.2, hasRounded ? QString::fromLatin1(ChatLook::kRoundedFamily) : general.family(), 15.6},
      // not clamped either way
      {"system", 0.5, general.family(), 6.5},
      {"mono", 4.0, fixed.family(), 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.design) + " " + std::to_string(c.scale));
    const QFont font = ChatLook::fontForDesign(QString::fromUtf8(c.design), c.scale);
    EXPECT_EQ(font.family(), c.family);
    EXPECT_NEAR(ChatLook::pixelSizeOf(font), c.pixels, 1e-9);
    EXPECT_FALSE(font.resolveMask() & QFont::WeightResolved);
  }
  EXPECT_EQ(ChatLook::fontForDesign(QStringLiteral("serif"), 1).styleHint(), QFont::Serif);
}

// The chat column's font and width: only the exact "terminal" style takes the terminal
// typeface; any width other than the named three is the standard one.
TEST(ChatLook, ColumnFontAndWidthFollowTheStyleAndWidthSettings) {
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  struct Case {
    const char* style;
    const char* terminalFont;
    QString family;
  };
  const Case cases[] = {
      {"terminal", "System", fixed.family()},
      {"terminal", "DejaVu Sans Mono", QStringLiteral("DejaVu Sans Mono")},
      {"Terminal", "DejaVu Sans Mono", QStringLiteral("serif")},
      {"standard", "DejaVu Sans Mono", QStringLiteral("serif")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + c.terminalFont);
    const QFont font = ChatLook::chatFont(QString::fromUtf8(c.style), QStringLiteral("serif"),
                                          QString::fromUtf8(c.terminalFont), 1.5);
    EXPECT_EQ(font.family(), c.family);
    EXPECT_NEAR(ChatLook::pixelSizeOf(font), 19.5, 1e-9);
  }
  const std::pair<const char*, double> widths[] = {
      {"narrow", 620}, {"standard", 760}, {"wide", 1040}, {"full", 0}, {"Wide", 760}, {"", 760}};
  for (const auto& [width, pixels] : widths) EXPECT_EQ(ChatLook::columnWidth(QString::fromUtf8(width)), pixels) << width;
}

// The values the chat views draw with, from any double a binding may hand over.
TEST(ChatLook, TextScaleAndBubbleOpacityStayInTheirRanges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> scales[] = {{1.25, 1.25}, {0.8, 0.8}, {1.8, 1.8}, {nan, 1.0}, {inf, 1.0},
                                              {-inf, 1.0},  {0, 1.0},   {-1, 1.0},  {1e308, 1.8}, {0.1, 0.8},
                                              {5e-324, 0.8}};
  for (const auto& [stored, want] : scales) {
    EXPECT_EQ(ChatLook::textScale(stored), want) << stored;
    // the chat font is never of size zero nor runaway
    const double pixels = ChatLook::pixelSizeOf(ChatLook::fontForDesign(QStringLiteral("system"), ChatLook::textScale(stored)));
    EXPECT_NEAR(pixels, 13 * want, 0.01) << stored;
  }
  const std::pair<double, double> opacities[] = {{0.85, 0.85}, {0.55, 0.55}, {nan, 0.85}, {inf, 0.85},
                                                 {-inf, 0.85}, {0, 0},       {1.5, 1},    {-1, 0}};
  for (const auto& [stored, want] : opacities) EXPECT_EQ(ChatLook::bubbleOpacity(stored), want) << stored;
}

// The contrast ratio of WCAG 2's own examples: black on white is 21, a colour on itself 1.
TEST(ChatLook, ContrastRatioFollowsTheWcagFormula) {
  EXPECT_NEAR(ChatLook::contrastRatio(Qt::black, Qt::white), 21.0, 1e-6);
  EXPECT_NEAR(ChatLook::contrastRatio(Qt::white, Qt::black), 21.0, 1e-6);
  EXPECT_NEAR(ChatLook::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
  EXPECT_NEAR(ChatLook::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
  EXPECT_NEAR(ChatLook::contrastRatio(QColor(0x12, 0x34, 0x56), QColor(0x12, 0x34, 0x56)), 1.0, 1e-9);
  // a colour over another is opaque, between the two
  const QColor half = ChatLook::over(QColor::fromRgbF(1, 1, 1, 0.5), Qt::black);
  EXPECT_EQ(half.alphaF(), 1.0f);
  EXPECT_NEAR(half.redF(), 0.5, 0.01);
}

// Every built-in look, with a light and a dark system palette: the app's own text (the
// look's text, its secondary and tertiary steps, and the coloured states) reaches 4.5:1 on
// the look's ground, the lighter steps stay lighter where there is room, and the terminal
// look's ground is its theme's colours exactly.
TEST(ChatLook, EveryLookKeepsItsTextReadableOnItsGround) {
  struct System {
    const char* name;
    QColor window, windowText;
  };
  const System systems[] = {
      {"light", QColor(0xEF, 0xEF, 0xEF), Qt::black},
      {"white", Qt::white, QColor(0x1A, 0x1A, 0x1A)},
      {"dark", QColor(0x35, 0x35, 0x35), Qt::white},
      {"darker", QColor(0x1E, 0x1E, 0x1E), QColor(0xEF, 0xF0, 0xF1)},
  };
  struct Look {
    QString style, theme;
  };
  QList<Look> looks{{QStringLiteral("standard"), QStringLiteral("default")}};
  for (const TerminalLook::Theme& t : TerminalLook::themes()) looks.push_back({QStringLiteral("terminal"), t.id});
  const char* states[] = {"orange", "red", "green", "purple", "pink", "gray"};
  for (const System& system : systems) {
    for (const Look& look : looks) {
      SCOPED_TRACE(std::string(system.name) + " " + look.style.toStdString() + " " + look.theme.toStdString());
      const ChatLook::Ground g = ChatLook::ground(look.style, look.theme, system.window, system.windowText);
      if (look.style == u"terminal") {
        const TerminalLook::Theme t = TerminalLook::theme(look.theme);
        EXPECT_EQ(g.background, TerminalLook::colour(t.background));
        EXPECT_EQ(g.text, TerminalLook::colour(t.text));
      } else {
        EXPECT_EQ(g.background, system.window);
        EXPECT_EQ(g.text, system.windowText);
      }
      const double primary = ChatLook::contrastRatio(g.text, g.background);
      EXPECT_GE(primary, ChatLook::kTextContrast);
      const QColor secondary = ChatLook::textStep(g.text, g.background, ChatLook::kSecondaryAlpha);
      const QColor tertiary = ChatLook::textStep(g.text, g.background, ChatLook::kTertiaryAlpha);
      EXPECT_EQ(secondary.alphaF(), 1.0f);
      EXPECT_EQ(tertiary.alphaF(), 1.0f);
      const double second = ChatLook::contrastRatio(secondary, g.background);
      const double third = ChatLook::contrastRatio(tertiary, g.background);
      EXPECT_GE(second, ChatLook::kTextContrast);
      EXPECT_GE(third, ChatLook::kTextContrast);
      EXPECT_LE(second, primary + 1e-9);
      EXPECT_LE(third, second + 1e-9);
      // room above 4.5: the step is lighter than the text itself, and only as far as allowed
      if (primary > ChatLook::kTextContrast + 0.5) {
        EXPECT_LT(second, primary - 0.1);
      }
      if (second > ChatLook::kTextContrast + 0.1) {
        EXPECT_LT(second, primary);
      }
      for (const char* state : states) {
        SCOPED_TRACE(state);
        const QColor shown = ChatLook::readableOn(StyleColors::named(QString::fromLatin1(state)), g.background, g.text);
        EXPECT_GE(ChatLook::contrastRatio(shown, g.background), ChatLook::kTextContrast);
      }
    }
  }
}

// A step that reaches the contrast at its own see-through keeps it; one that does not is
// raised only as far as needed; a colour already readable stays itself.
TEST(ChatLook, StepsMoveOnlyAsFarAsTheContrastNeeds) {
  // black at 0.55 over white is about #737373: 4.7:1, kept
  const QColor kept = ChatLook::textStep(Qt::black, Qt::white, 0.55);
  EXPECT_NEAR(kept.redF(), 0.45, 0.01);
  // black at 0.33 over white (#ababab, 2.1:1) is raised to just 4.5:1: #767676, the
  // lightest 8-bit grey that reaches it
  const QColor raised = ChatLook::textStep(Qt::black, Qt::white, 0.33);
  EXPECT_GE(ChatLook::contrastRatio(raised, Qt::white), ChatLook::kTextContrast);
  EXPECT_EQ(raised, QColor(0x76, 0x76, 0x76));
  // dark blue on black is no app text; the step of a text too faint to reach it is the text
  EXPECT_EQ(ChatLook::textStep(QColor(0x20, 0x20, 0x20), Qt::black, 0.5), QColor(0x20, 0x20, 0x20));
  // black on white: already readable, unchanged
  EXPECT_EQ(ChatLook::readableOn(Qt::black, Qt::white, Qt::black), QColor(Qt::black));
  // orange on white (2.2:1) moves toward the text colour until 4.5:1
  const QColor orange = ChatLook::readableOn(StyleColors::named(QStringLiteral("orange")), Qt::white, Qt::black);
  EXPECT_GE(ChatLook::contrastRatio(orange, Qt::white), ChatLook::kTextContrast);
  EXPECT_LT(ChatLook::contrastRatio(orange, Qt::white), ChatLook::kTextContrast + 0.1);
  EXPECT_GT(orange.redF(), orange.blueF()) << "still an orange";
}

// A selection whose text falls under 4.5:1 gets a darker (or lighter) ground, just enough;
// a readable one is kept.
TEST(ChatLook, ASelectionsGroundKeepsItsTextReadable) {
  struct Case {
    const char* name;
    QColor highlight, text;
    bool kept;
  };
  const Case cases[] = {
      {"blue under white (3.6:1)", QColor(0x30, 0x8C, 0xC6), Qt::white, false},
      {"pale blue under white (1.2:1)", QColor(0xE0, 0xEE, 0xF6), Qt::white, false},
      {"grey under white", QColor(0x91, 0x91, 0x91), Qt::white, false},
      {"blue under black (5.8:1)", QColor(0x30, 0x8C, 0xC6), Qt::black, true},
      {"navy under black", QColor(0x20, 0x40, 0x80), Qt::black, false},
      {"navy under white", QColor(0x20, 0x40, 0x80), Qt::white, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QColor out = ChatLook::readableHighlight(c.highlight, c.text);
    EXPECT_EQ(out.alphaF(), 1.0f);
    const double ratio = ChatLook::contrastRatio(c.text, out);
    EXPECT_GE(ratio, ChatLook::kTextContrast);
    if (c.kept)
      EXPECT_EQ(out, c.highlight);
    else
      EXPECT_LT(ratio, ChatLook::kTextContrast + 0.2) << "moved no further than needed";
  }
  // the blue stays a blue
  const QColor blue = ChatLook::readableHighlight(QColor(0x30, 0x8C, 0xC6), Qt::white);
  EXPECT_GT(blue.blueF(), blue.redF());
}
}  // namespace
}  // namespace vl::app

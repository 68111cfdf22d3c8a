// The chat and terminal looks: the theme table and its lookup, the colour conversion, the
// bubble colours and the chat font of each design.
#include "chat/ChatLook.h"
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

}  // namespace
}  // namespace vl::app

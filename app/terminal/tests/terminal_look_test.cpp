/*
 * Checks that theme ids without a match give the default theme, and that a colour number splits
 * into opaque channels.
 */
#include "terminal/TerminalLook.h"

#include <gtest/gtest.h>

namespace vl::app {
namespace {

TEST(TerminalLook, UnknownIdsGiveTheDefaultTheme) {
  for (const char* id : {"default", "Default", "", "nord-ish"}) {
    const TerminalLook::Theme t = TerminalLook::theme(QString::fromUtf8(id));
    EXPECT_EQ(t.id, QStringLiteral("default")) << id;
    EXPECT_EQ(t.name, QStringLiteral("Standard"));
    EXPECT_EQ(t.text, 0xE6E6E6u);
    EXPECT_EQ(t.background, 0x000000u);
  }
  // The fallback theme also leads the list of themes.
  EXPECT_EQ(TerminalLook::themes().front().id, QStringLiteral("default"));
}

TEST(TerminalLook, ColoursAreOpaqueChannelsOfTheNumber) {
  // The low three bytes are red 0x2E, green 0x34 and blue 0x40.
  const QColor c = TerminalLook::color(0xFF2E3440);
  EXPECT_EQ(c.red(), 0x2E);
  EXPECT_EQ(c.green(), 0x34);
  EXPECT_EQ(c.blue(), 0x40);
  EXPECT_EQ(c.alpha(), 255);
}

}  // namespace
}  // namespace vl::app

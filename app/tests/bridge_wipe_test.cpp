#include "bridge/Wipe.h"

#include <gtest/gtest.h>

namespace vl::app {
namespace {

// A copy someone else still holds is theirs: wiping ours must not zero it.
TEST(Wipe, ClearsOursAndLeavesASharedCopyIntact) {
  QString text = QStringLiteral("hunter2-secret");
  const QString other = text;
  wipe(text);
  EXPECT_TRUE(text.isEmpty());
  EXPECT_EQ(other, QStringLiteral("hunter2-secret"));

  QByteArray bytes("hunter2-secret");
  const QByteArray otherBytes = bytes;
  wipe(bytes);
  EXPECT_TRUE(bytes.isEmpty());
  EXPECT_EQ(otherBytes, QByteArray("hunter2-secret"));

  QString alone = QStringLiteral("x").repeated(64);
  wipe(alone);
  EXPECT_TRUE(alone.isEmpty());
}

}  // namespace
}  // namespace vl::app

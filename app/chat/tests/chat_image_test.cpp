// A tool result's picture: small, tall, junk, cut short, and a header that declares a
// picture far beyond the allocation limit.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QQuickTextureFactory>
#include <QtEndian>

#include <memory>
#include <vector>

#include "chat/tests/PngFixtures.h"
#include "chat/ChatImage.h"
#include "wait.h"

using namespace vl::app;

namespace {

using pngtest::hugeHeader;
using pngtest::png;

TEST(ChatImage, DecodesWithinTheLimitAndFitsTheHeight) {
  struct Case {
    const char* what;
    QByteArray bytes;
    QSize size;  // empty: no image
  };
  const QByteArray tall = png(20, 2000);
  // The tall picture shrinks from 2000 to 320 high, a factor of 0.16, so its width of 20 becomes
  // 3.2 and is expected as 3.
  const std::vector<Case> cases = {
      {"2 x 2", png(2, 2), QSize(2, 2)},
      {"tall and narrow", tall, QSize(3, 320)},
      {"exactly 320 high", png(50, 320), QSize(50, 320)},
      {"junk", QByteArray("not a picture at all"), QSize()},
      {"cut short", tall.left(tall.size() / 2), QSize()},
      {"empty", QByteArray(), QSize()},
      {"huge header", hugeHeader(), QSize()},
  };
  for (const Case& c : cases) {
    const QImage image = ChatImage::decode(c.bytes);
    // A default QSize is -1 × -1 and counts as empty, so those rows expect a null image.
    EXPECT_EQ(image.isNull(), c.size.isEmpty()) << c.what;
    if (!image.isNull()) {
      EXPECT_EQ(image.size(), c.size) << c.what;
    }
  }
}

// In a 40 × 40 picture the far corner is pixel 39, 39. Both tested corners must be fully
// transparent, while the centre and the middle of the top edge keep the plain green fill.
TEST(ChatImage, CornersAreRoundedIntoTheImage) {
  const QImage image = ChatImage::decode(png(40, 40));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(image.pixel(39, 39)), 0);
  EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::green));
  EXPECT_EQ(image.pixelColor(20, 0), QColor(Qt::green));
}

// The provider decodes on its pool and tells the response's thread; once per item, and again
// when the item's bytes change.
TEST(ChatImage, ProviderAnswersFromItsPool) {
  ChatImageProvider provider;
  // Plays the part of the Qt Quick engine for one request: asks, waits for finished, then takes
  // the image out of the texture factory. Response and factory are owned here and freed on return.
  const auto answer = [&](const QString& id) {
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, QSize()));
    bool done = false;
    QObject::connect(response.get(), &QQuickImageResponse::finished, [&] { done = true; });
    // Events have to run inside the wait, since finished reaches this thread through its event
    // loop.
    EXPECT_TRUE(vltest::waitUntil([&] {
      QCoreApplication::processEvents();
      return done;
    }));
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    // No factory becomes a null image, so callers can test failure with isNull.
    return texture ? texture->image() : QImage();
  };
  ChatImage::source(41, png(4, 4));
  EXPECT_EQ(answer(QStringLiteral("41")).size(), QSize(4, 4));
  // Same id, new bytes: getting 6 × 6 shows the earlier 4 × 4 picture was not served again.
  ChatImage::source(41, png(6, 6));
  EXPECT_EQ(answer(QStringLiteral("41")).size(), QSize(6, 6));
  ChatImage::source(42, QByteArray("junk"));
  EXPECT_TRUE(answer(QStringLiteral("42")).isNull());
  // An id that was never registered must still finish, or the wait in answer would fail.
  EXPECT_TRUE(answer(QStringLiteral("no such item")).isNull());
}

TEST(ChatImage, SourceNamesTheItem) {
  EXPECT_EQ(ChatImage::source(7, png(2, 2)), QStringLiteral("image://chatimage/7"));
  EXPECT_EQ(ChatImage::source(8, QByteArray()), QString());
}

}  // namespace

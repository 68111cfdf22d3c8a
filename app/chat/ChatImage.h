// A tool result's picture in the chat: decoded off the GUI thread, once per item, under Qt's
// default allocation limit (the data comes from outside and is never trusted with a larger
// one), shrunk to fit 320 high and given rounded corners in the image itself, since Qt Quick
// clips only rectangles. Data that does not decode, or would need more memory than the limit,
// gives no image.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QQuickAsyncImageProvider>
#include <QString>

class QQmlEngine;

namespace vl::app {

namespace ChatImage {

inline constexpr int kMaxHeight = 320;
inline constexpr qreal kRadius = 8;

// The picture of `bytes` as the row shows it; null when it does not decode.
QImage decode(const QByteArray& bytes);

// Keeps the bytes of item `id` for the provider and returns the URL that shows them
// ("image://chatimage/<id>"); empty bytes give an empty URL.
QString source(qint64 id, const QByteArray& bytes);

// The provider "chatimage", on the engine.
void install(QQmlEngine* engine);

}  // namespace ChatImage

class ChatImageProvider : public QQuickAsyncImageProvider {
 public:
  QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;
};

}  // namespace vl::app

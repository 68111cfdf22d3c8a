/*
 * Serves chat pictures to QML by item id. source() stores an item's bytes and returns a URL; when
 * a view loads it, the provider makes a Response, whose pool job fetches, decodes and caches the
 * picture before it signals that it is finished. The GUI thread and the pool meet in one store,
 * whose mutex guards both maps.
 */
#include "chat/ChatImage.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QRunnable>
#include <QThreadPool>

#include <optional>

namespace vl::app {

namespace {

struct Store {
  QMutex lock;
  QHash<qint64, QByteArray> bytes;
  QHash<qint64, QImage> decoded;  // a null image: tried, and it did not decode
};

Store& store() {
  static Store s;
  return s;
}

QThreadPool* decodePool() {
  static QThreadPool* const p = [] {
    auto* made = new QThreadPool;
    made->setMaxThreadCount(2);
    return made;
  }();
  return p;
}

// The image of item `id`, decoded at most once.
QImage imageOf(qint64 id) {
  // Fetched under the lock but decoded outside it, or source() would have to wait for a whole
  // decode. Taking the bytes out is cheap, as QByteArray shares its data.
  QByteArray bytes;
  {
    QMutexLocker hold(&store().lock);
    if (auto it = store().decoded.constFind(id); it != store().decoded.constEnd()) return *it;
    bytes = store().bytes.value(id);
  }
  QImage image = ChatImage::decode(bytes);
  QMutexLocker hold(&store().lock);
  store().decoded.insert(id, image);
  return image;
}

class Response : public QQuickImageResponse {
 public:
  explicit Response(qint64 id) {
    // decoded on the pool; `finished` is told on the response's own thread
    auto* job = QRunnable::create([this, id] {
      image_ = imageOf(id);
      QMetaObject::invokeMethod(this, [this] { emit finished(); }, Qt::QueuedConnection);
    });
    decodePool()->start(job);
  }
  QQuickTextureFactory* textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(image_); }

 private:
  QImage image_;
};

}  // namespace

namespace ChatImage {

QImage decode(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  // the default allocation limit stays: a header that declares a huge picture fails here
  QImage image = reader.read();
  if (image.isNull()) return {};
  // Only the height is limited: 1000 by 640 becomes 500 by 320, while 2000 by 100 keeps its size.
  if (image.height() > kMaxHeight)
    image = image.scaledToHeight(kMaxHeight, Qt::SmoothTransformation);
  QImage rounded(image.size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage starts with uninitialised pixels, which would show in the corners that the clip
  // leaves undrawn.
  rounded.fill(Qt::transparent);
  QPainter painter(&rounded);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath corners;
  corners.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(image.size())), kRadius, kRadius);
  painter.setClipPath(corners);
  painter.drawImage(0, 0, image);
  painter.end();
  return rounded;
}

QString source(qint64 id, const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  QMutexLocker hold(&store().lock);
  // Equal bytes keep the decoded picture; changed bytes drop it, or imageOf() would go on
  // returning the old one.
  if (store().bytes.value(id) != bytes) {
    store().bytes.insert(id, bytes);
    store().decoded.remove(id);
  }
  return QStringLiteral("image://chatimage/") + QString::number(id);
}

// The engine takes ownership of the provider. The name must match the one in the URL that source()
// builds.
void install(QQmlEngine* engine) { engine->addImageProvider(QStringLiteral("chatimage"), new ChatImageProvider); }

}  // namespace ChatImage

QQuickImageResponse* ChatImageProvider::requestImageResponse(const QString& id, const QSize&) {
  return new Response(id.toLongLong());
}

}  // namespace vl::app

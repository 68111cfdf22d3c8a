// Picture data for the tests of tool result pictures: a plain PNG, and one whose header
// declares a picture far beyond the allocation limit.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtEndian>

namespace pngtest {

inline QByteArray png(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::green);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return out;
}

inline quint32 crc32(const QByteArray& data) {
  quint32 c = 0xffffffffu;
  for (char ch : data) {
    c ^= quint8(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline QByteArray chunk(const char* type, const QByteArray& body) {
  QByteArray len(4, 0);
  qToBigEndian<quint32>(quint32(body.size()), len.data());
  const QByteArray typed = QByteArray(type) + body;
  QByteArray crc(4, 0);
  qToBigEndian<quint32>(crc32(typed), crc.data());
  return len + typed + crc;
}

// A PNG whose header says 100,000 × 100,000 pixels, with no picture data to speak of.
inline QByteArray hugeHeader() {
  QByteArray ihdr(13, 0);
  qToBigEndian<quint32>(100000, ihdr.data());
  qToBigEndian<quint32>(100000, ihdr.data() + 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // RGBA
  // a little picture data, so the reader gets past the header to the size check
  const QByteArray idat = chunk("IDAT", qCompress(QByteArray(64, 0)).mid(4));
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + idat + chunk("IEND", {});
}

}  // namespace pngtest

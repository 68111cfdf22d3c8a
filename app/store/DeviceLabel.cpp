/*
 * Builds a label from the computer's name, reduced to ASCII letters, digits and hyphens, and a
 * short hash of the public key that tells computers of the same name apart.
 */
#include "store/DeviceLabel.h"

#include <QCryptographicHash>
#include <QTextBoundaryFinder>

#include "store/ComputerName.h"

namespace vl::app {

namespace {

bool isAsciiAlnum(QStringView g) {
  if (g.size() != 1) return false;
  const char16_t c = g[0].unicode();
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

}  // namespace

QString deviceLabel(const QString& publicKey) {
  // "mac" stays: it only shows in key comments on servers.
  const QString name = computerName().value_or(QStringLiteral("mac"));
  QString part;
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, name);
  qsizetype start = 0;
  // Goes by visible characters, so an accented letter or an emoji becomes one hyphen however many
  // code units it has: "Zoë's PC" gives "Zo--s-PC".
  for (qsizetype next = f.toNextBoundary(); next != -1 && part.size() < 40; next = f.toNextBoundary()) {
    const QStringView g = QStringView(name).mid(start, next - start);
    start = next;
    part += isAsciiAlnum(g) ? g.toString() : QStringLiteral("-");
  }
  if (part.isEmpty()) part = QStringLiteral("device");
  const QByteArray digest = QCryptographicHash::hash(publicKey.toUtf8(), QCryptographicHash::Sha256);
  // At most 40 + 1 + 6 = 47 characters, within the 64 that isWellFormedKeyLine() allows for a
  // name.
  return part + u'-' + QString::fromLatin1(digest.left(3).toHex());
}

}  // namespace vl::app

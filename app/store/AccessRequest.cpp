/*
 * Converts access requests to and from JSON under the same eight key names, and holds the text
 * rules that go with them: which key lines are accepted, which device name a line carries, and how
 * an id is formed. The id depends on nothing but user, host, port and device name, so a repeated
 * request for the same four gets the same id.
 */
#include "store/AccessRequest.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace vl::app {

Json AccessRequest::toJson() const {
  Json o = Json::object();
  o["id"] = jsonText(id);
  o["hostname"] = jsonText(hostname);
  o["user"] = jsonText(user);
  o["port"] = port;
  o["deviceName"] = jsonText(deviceName);
  o["keyLine"] = jsonText(keyLine);
  o["requested"] = jsonTime(requested);
  o["approved"] = approved;
  return o;
}

AccessRequest AccessRequest::fromJson(const Json& v) {
  JsonFields f(v, "access request");
  AccessRequest r;
  r.id = f.text("id");
  r.hostname = f.text("hostname");
  r.user = f.text("user");
  r.port = f.integer("port");
  r.deviceName = f.text("deviceName");
  r.keyLine = f.text("keyLine");
  r.requested = f.time("requested");
  r.approved = f.boolean("approved");
  return r;
}

bool isWellFormedKeyLine(const QString& line) {
  // Anchored at both ends of the text: "$" alone would let a trailing newline through.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
      QStringLiteral("ecdsa-sha2-nistp256 [A-Za-z0-9+/=]{40,1000} velmora:[A-Za-z0-9._-]{1,64}")));
  return pattern.match(line).hasMatch();
}

QString deviceNameOfKeyLine(const QString& line) {
  // Repeated or trailing spaces yield no pieces: "ecdsa-sha2-nistp256 AAAA velmora:laptop " still
  // gives "laptop". A blank line gives an empty name.
  const QStringList pieces = line.split(u' ', Qt::SkipEmptyParts);
  QString last = pieces.isEmpty() ? QString() : pieces.last();
  return last.remove(QStringLiteral("velmora:"));
}

QString makeRequestID(const QString& hostname, const QString& user, int64_t port, const QString& deviceName) {
  const QString text = user + u'@' + hostname + u':' + QString::number(port) + u'|' + deviceName;
  const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
  // Twelve bytes make 24 hex digits, so an id has 28 characters.
  return QStringLiteral("req-") + QString::fromLatin1(digest.left(12).toHex());
}

}  // namespace vl::app

#include "link/HelperError.h"

namespace vl::app {

HelperError::HelperError(Kind kind, QString payload) : kind_(kind), payload_(std::move(payload)) {
  what_ = description().toUtf8();
}

HelperError HelperError::unsupportedHost(QString systemLine) { return {Kind::unsupportedHost, std::move(systemLine)}; }
HelperError HelperError::failed(QString text) { return {Kind::failed, std::move(text)}; }
HelperError HelperError::missingResource() { return {Kind::missingResource, QString()}; }
HelperError HelperError::checksum() { return {Kind::checksum, QString()}; }

QString HelperError::description() const {
  switch (kind_) {
    case Kind::unsupportedHost:
      return QStringLiteral("This kind of host is not supported yet (") + payload_ + QStringLiteral(").");
    case Kind::failed:
      return payload_;
    case Kind::missingResource:
      return QStringLiteral("The host helper is missing from this build of the app.");
    case Kind::checksum:
      return QStringLiteral("The host helper did not arrive intact. Nothing was installed.");
  }
  return payload_;
}

}  // namespace vl::app

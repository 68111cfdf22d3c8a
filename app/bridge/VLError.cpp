#include "bridge/VLError.h"

namespace vl::app {

VLError::VLError(Kind kind, std::optional<HostKeyInfo> presented, QString code, QString message)
    : kind_(kind), presented_(std::move(presented)), code_(std::move(code)), message_(std::move(message)) {
  what_ = description().toUtf8();
}

VLError VLError::hostKeyMismatch(std::optional<HostKeyInfo> presented) {
  return VLError(Kind::hostKeyMismatch, std::move(presented), QString(), QString());
}

VLError VLError::failed(QString code, QString message) {
  return VLError(Kind::failed, std::nullopt, std::move(code), std::move(message));
}

QString VLError::description() const {
  if (kind_ == Kind::hostKeyMismatch) return QString::fromUtf8(texts::kHostKeyChanged);
  return message_;
}

VLError badReply() {
  return VLError::failed(QString::fromUtf8(codes::kBadReply), QString::fromUtf8(texts::kBadReply));
}

bool fromCore(const VLError& e) {
  if (e.isHostKeyMismatch()) return false;
  for (const char* code : codes::kCoreCodes)
    if (e.code() == QLatin1String(code)) return true;
  return false;
}

bool endsConnection(const VLError& e) {
  if (e.code() == QLatin1String(codes::kNoConnection)) return true;
  for (const char* text : texts::kConnectionEnded)
    if (e.message() == QLatin1String(text)) return true;
  return false;
}

}  // namespace vl::app

#include "selftest/Collector.h"

namespace vl::app {

void Collector::append(const QByteArray& bytes) {
  std::lock_guard lock(lock_);
  data_.append(bytes);
}

void Collector::finish(int64_t code, const QString& /*message*/) {
  std::lock_guard lock(lock_);
  code_ = code;
}

QString Collector::text() const {
  std::lock_guard lock(lock_);
  // Decoded whole, so a character split between two chunks comes out right.
  return QString::fromUtf8(data_);
}

std::optional<int64_t> Collector::code() const {
  std::lock_guard lock(lock_);
  return code_;
}

}  // namespace vl::app

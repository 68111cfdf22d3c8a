#include "bridge/Wipe.h"

#include <openssl/crypto.h>

namespace vl::app {

void wipe(QString& text) {
  // data() on a buffer held alone does not copy it, so the original bytes are overwritten.
  if (!text.isEmpty() && text.isDetached())
    OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
  text.clear();
}

void wipe(QByteArray& bytes) {
  if (!bytes.isEmpty() && bytes.isDetached()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
  bytes.clear();
}

}  // namespace vl::app

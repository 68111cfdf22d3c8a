// SecretStore over the desktop's Secret Service (QtKeychain), never with a plain-text
// fallback. Each call runs its job to the end before it returns.
#pragma once

#include "store/SecretStore.h"

namespace vl::app {

class KeyringSecretStore : public SecretStore {
 public:
  ReadResult read(const QString& service, const QString& account) override;
  std::optional<Failure> write(const QString& service, const QString& account, const QByteArray& data) override;
  std::optional<Failure> remove(const QString& service, const QString& account) override;
};

}  // namespace vl::app

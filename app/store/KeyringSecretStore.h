// SecretStore over the desktop's Secret Service (QtKeychain), never with a plain-text
// fallback. Each call runs its job to the end before it returns, or gives up with `other`
// once the keyring has not answered within the limit.
#pragma once

#include <chrono>

#include "store/SecretStore.h"

namespace vl::app {

class KeyringSecretStore : public SecretStore {
 public:
  // Long enough to answer an unlock prompt; a keyring that never answers (the Secret
  // Service library can lose a request after a prompt) must not hold the app forever.
  static constexpr std::chrono::milliseconds kAnswerLimit{60000};

  explicit KeyringSecretStore(std::chrono::milliseconds answerLimit = kAnswerLimit) : limit_(answerLimit) {}

  ReadResult read(const QString& service, const QString& account) override;
  std::optional<Failure> write(const QString& service, const QString& account, const QByteArray& data) override;
  std::optional<Failure> remove(const QString& service, const QString& account) override;

 private:
  // `answered` false: the keyring gave no answer within the limit.
  std::optional<Failure> removeItem(const QString& service, const QString& account, bool& answered);

  std::chrono::milliseconds limit_;
};

}  // namespace vl::app

// This computer's own P-256 signing key, the keyring calls it and the vault key use,
// and the private keys the user imports for single servers.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "bridge/SignerBox.h"
#include "store/SecretStore.h"

namespace vl::app {

class DeviceKeyError : public std::exception {
 public:
  enum class Kind { keychain, accessControl };

  static DeviceKeyError keychain(int32_t status) { return DeviceKeyError(Kind::keychain, status); }
  static DeviceKeyError accessControl() { return DeviceKeyError(Kind::accessControl, 0); }

  Kind kind() const { return kind_; }
  int32_t status() const { return status_; }
  QString description() const;
  const char* what() const noexcept override { return what_.constData(); }

 private:
  DeviceKeyError(Kind kind, int32_t status);
  Kind kind_;
  int32_t status_;
  QByteArray what_;
};

// The fixed statuses of keyring outcomes.
namespace keyringStatus {
inline constexpr int32_t kNotFound = -25300;
inline constexpr int32_t kNoBackend = -25291;
inline constexpr int32_t kAccessDenied = -25293;
inline constexpr int32_t kDismissed = -128;
inline constexpr int32_t kOther = -25308;
// Item data that is there but cannot be used.
inline constexpr int32_t kDamaged = -26275;
}  // namespace keyringStatus

int32_t statusOf(SecretStore::Failure failure);

// A failure of the key itself (bad stored bytes, a signature that failed): OpenSSL's text.
class KeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Nothing when the item is not there; DeviceKeyError::keychain for every other failure.
std::optional<QByteArray> keychainRead(const QString& service, const QString& account);
// Replaces the item; DeviceKeyError::keychain when that fails.
void keychainWrite(const QByteArray& data, const QString& service, const QString& account);

inline constexpr const char* kDeviceKeyService = "velmora.devicekey";
inline constexpr const char* kSoftwareKeyAccount = "software";

struct LoadedDeviceKey {
  QString publicKey;  // Base64 of the 65-byte uncompressed point
  bool hardware = false;
  std::shared_ptr<const SignerBox> signer;
  // The same signature; a failure is thrown as KeyError.
  std::function<QByteArray(const QByteArray&)> signData;
};

// The device key, made and stored at the first load. With `presence` the signer declines
// while the app is locked. Throws DeviceKeyError or KeyError.
LoadedDeviceKey loadDeviceKey(bool presence);

// Imported keys, kept per server under "<app id>.importedkey".
QString importedKeyService();
bool hasImportedKey(const QUuid& hostID);
// The key text, and its passphrase when there is a non-empty one.
std::pair<std::optional<QString>, std::optional<QString>> loadImportedKey(const QUuid& hostID);
void saveImportedKey(const QString& key, const QString& passphrase, const QUuid& hostID);
bool looksLikePrivateKey(const QString& text);

}  // namespace vl::app

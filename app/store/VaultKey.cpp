#include "store/VaultKey.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "store/DeviceKey.h"
#include "store/Vault.h"

namespace vl::app {

namespace {

// The desktop keyring keeps items on this computer only: a synchronizable item is never
// there, and adding one always fails.
std::optional<QByteArray> readSynchronizable() { return std::nullopt; }
bool addSynchronizable(const QByteArray&) { return false; }

}  // namespace

std::optional<QByteArray> VaultKey::stored() {
  return keychainRead(QString::fromLatin1(kService), QString::fromLatin1(kAccount));
}

void VaultKey::store(const QByteArray& key) {
  keychainWrite(key, QString::fromLatin1(kService), QString::fromLatin1(kAccount));
}

VaultKey::Loaded VaultKey::load() {
  if (std::optional<QByteArray> synced = readSynchronizable()) return {*synced, true};

  if (std::optional<QByteArray> stored = VaultKey::stored()) {
    // A key of another length opens nothing; replacing it would orphan every record
    // sealed under it, so the load fails and the item stays.
    if (stored->size() != Vault::kKeyBytes) {
      OPENSSL_cleanse(stored->data(), static_cast<size_t>(stored->size()));
      throw DeviceKeyError::keychain(keyringStatus::kDamaged);
    }
    return {*stored, false};
  }

  // Only after "not found": a new key.
  QByteArray key(Vault::kKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), Vault::kKeyBytes) != 1)
    throw KeyError("cannot make a vault key");
  if (addSynchronizable(key)) return {key, true};
  store(key);
  return {key, false};
}

}  // namespace vl::app

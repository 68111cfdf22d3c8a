#include "store/VaultKey.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <future>
#include <mutex>
#include <utility>

#include "store/DeviceKey.h"
#include "store/Vault.h"

namespace vl::app {

namespace {

// The desktop keyring keeps items on this computer only: a synchronizable item is never
// there, and adding one always fails.
std::optional<QByteArray> readSynchronizable() { return std::nullopt; }
bool addSynchronizable(const QByteArray&) { return false; }

VaultKey::Loaded loadFromKeyring() {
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
  VaultKey::store(key);
  return {key, false};
}

// The load started ahead. Never destroyed: a load still waiting on the keyring must not hold
// up the end of the process.
struct LoadAhead {
  std::mutex mu;
  std::future<VaultKey::Loaded> pending;
};

LoadAhead& loadAheadState() {
  static auto* const state = new LoadAhead;
  return *state;
}

}  // namespace

std::optional<QByteArray> VaultKey::stored() {
  return keychainRead(QString::fromLatin1(kService), QString::fromLatin1(kAccount));
}

void VaultKey::store(const QByteArray& key) {
  keychainWrite(key, QString::fromLatin1(kService), QString::fromLatin1(kAccount));
}

VaultKey::Loaded VaultKey::load() {
  std::future<Loaded> ahead;
  {
    LoadAhead& state = loadAheadState();
    std::lock_guard lock(state.mu);
    ahead = std::move(state.pending);
  }
  // The load ahead answers: a second load while it makes the key would make another.
  if (ahead.valid()) return ahead.get();
  return loadFromKeyring();
}

void VaultKey::loadAhead() {
  LoadAhead& state = loadAheadState();
  std::lock_guard lock(state.mu);
  if (state.pending.valid()) return;
  state.pending = std::async(std::launch::async, loadFromKeyring);
}

}  // namespace vl::app

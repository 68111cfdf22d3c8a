// The vault key: 32 random bytes in the keyring, made at the first load.
#pragma once

#include <QByteArray>

#include <optional>

namespace vl::app {

struct VaultKey {
  static constexpr const char* kService = "velmora.vault";
  static constexpr const char* kAccount = "psyca-ifk-x6";

  struct Loaded {
    QByteArray key;
    bool synced = false;  // the synchronizable item; never on the desktop keyring
  };

  // The key, made and stored when the keyring answers "not found". Throws
  // DeviceKeyError::keychain for every other keyring failure and for an item that is not
  // 32 bytes (keyringStatus::kDamaged); a damaged item is never replaced.
  static Loaded load();
  // Starts a load on a thread of its own, so that the keyring's answer (on a first run, the
  // new key's write as well) is under way while the caller goes on; the next load() takes
  // that answer, or its failure, in place of asking again. Nothing while one is pending.
  static void loadAhead();

  // The keyring's item as it is, of any length, without making one: nothing when the
  // keyring answers "not found". Throws DeviceKeyError::keychain for other failures.
  static std::optional<QByteArray> stored();
  // Writes the item, replacing the one there. Throws DeviceKeyError::keychain.
  static void store(const QByteArray& key);

  VaultKey() = delete;
};

}  // namespace vl::app

// The vault key: 32 random bytes in the keyring, made at the first load.
#pragma once

#include <QByteArray>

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

  VaultKey() = delete;
};

}  // namespace vl::app

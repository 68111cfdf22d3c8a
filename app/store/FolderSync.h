// The vault's sync through a folder that the user keeps in step between computers by other
// means (a file-sync tool, a shared drive). Each record is one small JSON file in a
// subfolder; nothing in the folder is shared state that two computers would both rewrite.
//
// A record file: {"blob":"<Base64>","deleted":0|1,"id":"…","kind":"…","modified":<ms>,
// "type":"Sealed"}, mode 0600, written atomically (temporary file, fsync, rename, folder
// fsync). The temporary file is made in a staging folder of this computer's own when that is
// on the same file system, so the synced folder never holds one for a sync tool to send to the
// other computers; elsewhere it has no name until it is complete where the file system allows
// it. Every pass removes the temporaries that writers killed half way left behind. Its name is an encoding of the id that stays one plain file name ("r-" and the
// id's UTF-8 in lower-case Base32, or "h-" and its SHA-256 for long ids); when reading,
// the id inside the file counts, whatever the file is called.
//
// The change token is this computer's own list of the files it has read (name, size,
// times, inode) with the folder it read them in. Files whose entry differs in any way are
// read again: sync tools keep the sender's times, so no time mark can stand in for it.
#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/SyncProvider.h"

namespace vl::app {

inline constexpr const char* kSyncFolderKey = "cloud.vault.folder";
inline constexpr const char* kChangeTokenKey = "cloud.vault.changeToken";

// The folder the setting chooses. Only a full path names one place; anything else is no
// choice at all.
std::optional<QString> chosenSyncFolder(const QSettings& settings);

class FolderSync : public SyncProvider {
 public:
  static constexpr int kBatchSize = 200;
  static constexpr const char* kRecordType = "Sealed";

  // `container` names the records' subfolder inside the chosen folder; it must be one
  // plain file name (std::invalid_argument otherwise). `settings` must outlive this
  // object and is used on the calling thread only. `stagingFolder`: a private folder of this
  // computer (the vault's) where records are written before they are moved into the sync
  // folder; none, or one on another file system, writes them beside their place.
  // `earlierContainer`: the subfolder's name in earlier builds, used instead while the
  // chosen folder has a subfolder of that name and none of `container`'s.
  FolderSync(QSettings& settings, const QString& container, const QString& stagingFolder = {},
             const QString& earlierContainer = {});
  ~FolderSync() override;

  QCoro::Task<SyncPull> pull() override;
  QCoro::Task<void> push(std::vector<SealedRecord> records) override;
  void commit(const QString& changeToken) override;

  // Removes the file of record `id` (for the self tests); a missing one is no error.
  QCoro::Task<void> deleteRecord(QString id);

  // The file name of record `id` inside the subfolder.
  static std::string fileNameFor(const QString& id);
  // The file's bytes, and the record read back from them (nothing when they do not read).
  static std::string encodeFile(const SealedRecord& record);
  static std::optional<SealedRecord> decodeFile(std::string_view bytes);

 private:
  struct State;
  QString chosenFolder() const;

  QSettings& settings_;
  std::shared_ptr<State> state_;
};

}  // namespace vl::app

// The vault key taken to a second computer. The keyring never leaves this computer, so the
// key travels once through the sync folder: "vault-key.sealed" at the folder's top, beside
// the records' subfolder, sealed under a passphrase the user types on both computers and
// that is never stored. A computer without records of its own takes the key in place of its
// unused own key; one with records of its own keeps its key.
//
// The file is compact JSON with sorted members: "v" 1, "kdf" "scrypt", "n", "r", "p",
// "salt" (16 bytes), "nonce" (12 bytes) and "box" (the 32 key bytes sealed with
// ChaCha20-Poly1305, 48 bytes), all bytes in standard Base64. The sealing key is scrypt of
// the passphrase's UTF-8; the associated data is the compact JSON of every member but "box",
// so a changed parameter fails like a wrong passphrase.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vl::app {

class HostStore;

struct ScryptParams {
  uint64_t n = uint64_t(1) << 17;
  uint64_t r = 8;
  uint64_t p = 1;
};

// Why a sealed key could not be written or opened; `text` is what the sheet shows.
class SealedKeyError : public std::exception {
 public:
  enum class Kind { wrongPassphrase, damaged, folder };

  SealedKeyError(Kind kind, QString text) : kind_(kind), text_(std::move(text)), what_(text_.toUtf8()) {}
  static SealedKeyError wrongPassphrase();
  static SealedKeyError damaged();

  Kind kind() const { return kind_; }
  const QString& text() const { return text_; }
  const char* what() const noexcept override { return what_.constData(); }

 private:
  Kind kind_;
  QString text_;
  QByteArray what_;
};

class VaultKeyShare : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool sealedKeyPresent READ sealedKeyPresent NOTIFY sealedKeyPresentChanged)
  Q_PROPERTY(bool offerOpen READ offerOpen NOTIFY offerOpenChanged)

 public:
  static constexpr const char* kFileName = "vault-key.sealed";
  // A planted file must not make the app allocate without limit.
  static constexpr uint64_t kMinN = uint64_t(1) << 15;
  static constexpr uint64_t kMaxN = uint64_t(1) << 18;
  static constexpr uint64_t kMaxP = 4;
  static constexpr int kSaltBytes = 16;
  static constexpr int kNonceBytes = 12;
  // The largest file read; a sealed key is about 200 bytes.
  static constexpr size_t kMaxFileBytes = 4096;

  // `settings` names the sync folder ("cloud.vault.folder"); nullptr: the app's QSettings.
  // The store must outlive this object. The first look at the folder starts at once.
  explicit VaultKeyShare(HostStore& store, std::unique_ptr<QSettings> settings = nullptr, QObject* parent = nullptr);
  ~VaultKeyShare() override;

  bool sealedKeyPresent() const { return present_; }
  // The file is there, no record here opens with this computer's key, and the app has not
  // asked (or sealed) yet in this run.
  bool offerOpen() const { return offerOpen_; }
  // The chosen sync folder; nothing without one.
  std::optional<QString> folder() const;

  // Looks at the folder again (off the GUI thread); the store's sync passes call it too.
  QCoro::Task<void> refresh();

  // Seals this computer's vault key under `passphrase` into the folder, replacing a sealed
  // key that is there. Gives the error text, or nothing when the file is in place.
  QCoro::Task<std::optional<QString>> seal(QString passphrase);

  enum class Outcome { opened, sameKey, keptOwn, wrongPassphrase, damaged, failed };
  struct OpenResult {
    Outcome outcome;
    QString text;  // what the sheet shows; empty for opened and sameKey
  };
  // Opens the sealed key and takes it as described above. Only a wrong passphrase leaves
  // the offer open for another try.
  QCoro::Task<OpenResult> open(QString passphrase);

  // The user dismissed the offer: the app does not ask again in this run.
  void decline();

  // ---- the file, blocking (for the work off the GUI thread and for tests)
  // Writes the sealed key into `folder` durably (a 0600 temporary file, fsync, rename).
  // The temporary file is made before the slow derivation, so a folder that cannot take it
  // fails at once; it is made in `stagingFolder` (a private folder of this computer) when
  // that is on the same file system, so the synced folder never holds it. Temporaries that
  // killed writers left in `folder` go first. Throws SealedKeyError::Kind::folder, nothing
  // left behind.
  static void writeSealedKey(const QString& folder, const QByteArray& key, const QByteArray& passphrase,
                             const ScryptParams& params = {}, const QString& stagingFolder = {});
  // The file's bytes for `key`.
  static std::string sealKey(const QByteArray& key, const QByteArray& passphrase, const ScryptParams& params = {});
  // The key in the file's bytes. Throws SealedKeyError (damaged or wrongPassphrase).
  static QByteArray openKey(std::string_view file, const QByteArray& passphrase);
  // Reads the file once from `folder` and opens it. Throws SealedKeyError.
  static QByteArray readSealedKey(const QString& folder, const QByteArray& passphrase);
  // Whether `folder` holds the file (a regular file).
  static bool sealedKeyIn(const QString& folder);

 signals:
  void sealedKeyPresentChanged();
  void offerOpenChanged();

 private:
  void setPresent(bool present);
  void recompute();

  HostStore& store_;
  std::unique_ptr<QSettings> settings_;
  bool present_ = false;
  bool asked_ = false;
  bool offerOpen_ = false;
};

}  // namespace vl::app

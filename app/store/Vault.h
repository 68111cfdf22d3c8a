// The sealed record vault: everything the user saves, as records in one file, "vault.json".
// Each record's value is JSON sealed with ChaCha20-Poly1305 under the vault key; beside it
// stay the plain fields that sync and merging need (id, kind, time, deleted flag).
// The whole file is rewritten durably after every change, and a change returns only once it
// is on disk. Changes may come from several threads at once: those that come while a write
// is under way go out together in the next write (a group commit), so the rate of changes is
// not bound by one whole-file write each.
#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/Json.h"

namespace vl::app {

// Milliseconds since 1970-01-01 00:00:00 UTC; fractions of a millisecond are kept.
using VaultTime = double;

struct SealedRecord {
  QString id;
  QString kind;
  VaultTime modified = 0;
  bool deleted = false;  // a tombstone: deleted, still syncing
  QByteArray blob;       // nonce (12) + ciphertext + tag (16); empty in a tombstone

  bool operator==(const SealedRecord&) const = default;
};

// A file that is there but does not decode as a list of records.
class VaultError : public std::exception {
 public:
  enum class Kind { corrupt };

  static VaultError corrupt() { return VaultError(Kind::corrupt); }

  Kind kind() const { return kind_; }
  QString description() const;
  const char* what() const noexcept override;

 private:
  explicit VaultError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

// The file system refused: reading the file, making the folder or saving. `code` is the
// errno when the system gave one, else 0; the text names the path and the system's reason.
class VaultFileError : public std::runtime_error {
 public:
  VaultFileError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// A blob that does not open under the key and its id and kind, or a seal that failed.
class SealError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ChaCha20-Poly1305 in the combined form the records use: a fresh 12-byte nonce, the
// ciphertext, the 16-byte tag. Both throw SealError. `nonce`, when given, must be 12 bytes
// never used before with this key.
QByteArray sealCombined(const QByteArray& key, const QByteArray& plaintext, const QByteArray& aad,
                        const QByteArray& nonce = QByteArray());
QByteArray openCombined(const QByteArray& key, const QByteArray& blob, const QByteArray& aad);

template <typename T>
struct VaultListing {
  std::vector<T> values;  // in id order
  int failures = 0;       // live records of the kind that did not open or decode
};

class Vault {
 public:
  static constexpr int kKeyBytes = 32;
  static constexpr int kNonceBytes = 12;
  static constexpr int kTagBytes = 16;
  static constexpr const char* kFileName = "vault.json";

  // Opens the vault in `folder` (made with mode 0700 when missing). A missing file is an
  // empty vault. Throws VaultFileError when the folder cannot be made or the file is there
  // but cannot be read, VaultError::corrupt when it does not decode; the file stays as it is.
  // Throws std::invalid_argument when `key` is not 32 bytes.
  static Vault init(const QByteArray& key, const QString& folder);

  Vault(Vault&& other) noexcept;
  Vault& operator=(Vault&& other) noexcept;
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  ~Vault();

  // The path of "vault.json".
  const QString& url() const { return url_; }

  // Seals `value` (a record with toJson()) as the live record `id`, replacing whatever had
  // that id. Throws the encoding's or the seal's error with nothing changed, or the save's
  // error with the record kept in memory for the next good save. Safe to call from several
  // threads at once; each call returns once its record is on disk, or throws the error of
  // the write that carried it.
  template <typename T>
  void put(const T& value, const QString& id, const QString& kind, VaultTime modified) {
    putPlaintext(QByteArray::fromStdString(writeJson(value.toJson())), id, kind, modified);
  }
  void putPlaintext(const QByteArray& plaintext, const QString& id, const QString& kind, VaultTime modified);

  // The values of the live records of `kind` (T has a static fromJson), and how many of
  // them did not open or decode. Never throws for a bad record.
  template <typename T>
  VaultListing<T> all(const QString& kind) const {
    VaultListing<T> out;
    std::lock_guard lock(commit_->mu);
    for (const auto& [_, entry] : records_) {
      const SealedRecord& r = entry.record;
      if (r.deleted || r.kind != kind) continue;
      try {
        out.values.push_back(open<T>(r));
      } catch (const std::exception&) {
        ++out.failures;
      }
    }
    return out;
  }

  // The value of the live record `id`; nothing for no record or a tombstone. Throws
  // SealError or DecodeError.
  template <typename T>
  std::optional<T> read(const QString& id) const {
    SealedRecord copy;
    {
      std::lock_guard lock(commit_->mu);
      const SealedRecord* r = find(id);
      if (!r || r->deleted) return std::nullopt;
      copy = *r;
    }
    return open<T>(copy);
  }

  // The value sealed in one record. Throws SealError or DecodeError.
  template <typename T>
  T open(const SealedRecord& record) const {
    const QByteArray plain = openPlaintext(record);
    return decodeRecord<T>(std::string_view(plain.constData(), static_cast<size_t>(plain.size())));
  }
  QByteArray openPlaintext(const SealedRecord& record) const;

  // Turns the record `id` into a tombstone at `modified`; an unknown id does nothing.
  // Throws the save's error, the change kept in memory.
  void remove(const QString& id, VaultTime modified);

  // Takes each incoming record that is newer than the stored one with its id (or has no
  // stored one), exactly as it came; gives how many it took. Saves when it took any, or
  // when an earlier save failed and left changes unsaved. Throws the save's error, the
  // records kept in memory.
  int merge(const std::vector<SealedRecord>& records);

  // Every record, tombstones included, modified strictly after `since` (all without it),
  // in id order.
  std::vector<SealedRecord> changes(std::optional<VaultTime> since = std::nullopt) const;

  // Whether some record opens under the key: one sealed here, or under the same key elsewhere.
  bool opensAnyRecord() const;

  // Opens every record under `key` from now on; the records stay exactly as they are. For
  // a computer that takes the key of another one in place of its own unused key. Throws
  // std::invalid_argument when `key` is not 32 bytes.
  void rekey(const QByteArray& key);

  // True while the memory holds changes that the last save could not write.
  bool unsaved() const {
    std::lock_guard lock(commit_->mu);
    return unsaved_;
  }

  // The authenticated data of a record: the UTF-8 of kind, ":" and id.
  static QByteArray associatedData(const QString& id, const QString& kind);

 private:
  Vault(const QByteArray& key, QString folder, QString url);
  // One write and the changes it carries: every change joins the batch of the next write.
  struct Batch {
    bool done = false;
    std::exception_ptr error;
    int callers = 0;  // the calls whose changes it carries
  };
  struct Commit {
    std::mutex mu;  // guards everything of the vault but the key
    std::condition_variable written;
    std::condition_variable joined;
    bool writing = false;
    std::shared_ptr<Batch> next;  // the changes since the write under way; none when nothing waits
    int lastCallers = 0;          // how many calls the last write carried
  };

  // Both with commit_->mu held.
  const SealedRecord* find(const QString& id) const;
  void store(SealedRecord record);
  // Puts the changes made so far into the next write and returns once that write is done,
  // throwing its error. `lock` holds commit_->mu.
  void save(std::unique_lock<std::mutex>& lock);
  // Writes the waiting batch: the text is made under the lock, the file written without it.
  void writeNext(std::unique_lock<std::mutex>& lock);
  void writeFile(const std::string& text);

  QByteArray key_;
  QString folder_;
  QString url_;
  struct Entry {
    SealedRecord record;
    // The record's object as the file holds it, made at the first save that needs it: a
    // save then costs the new record's text, not every record's.
    std::string json;
  };
  // Keyed by the UTF-8 of the id, so the file lists ids in byte order.
  std::map<std::string, Entry> records_;
  std::string text_;  // the file's text as last saved; only the one writer touches it
  bool unsaved_ = false;
  std::unique_ptr<Commit> commit_ = std::make_unique<Commit>();
};

}  // namespace vl::app

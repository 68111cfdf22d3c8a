#include "store/VaultKeyShare.h"

#include <QDir>
#include <QPointer>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "bridge/CoreQueue.h"
#include "bridge/Wipe.h"
#include "bridge/Wording.h"
#include "store/DeviceKey.h"
#include "store/FileIO.h"
#include "store/FolderSync.h"
#include "store/HostStore.h"
#include "store/Json.h"
#include "store/Vault.h"
#include "store/VaultKey.h"

namespace vl::app {

namespace {

using fileio::Fd;

constexpr int kBoxBytes = Vault::kKeyBytes + Vault::kTagBytes;

// Owns secret bytes for one scope.
struct Wiped {
  QByteArray bytes;
  ~Wiped() { wipe(bytes); }
};

// The same sentences as the records' sync uses for its folder.
[[noreturn]] void folderFailure(const char* sentence, const QString& folder, int err) {
  throw SealedKeyError(SealedKeyError::Kind::folder,
                       QStringLiteral("%1: %2.").arg(QString::fromLatin1(sentence).arg(folder), qt_error_string(err)));
}

Fd openFolder(const QString& folder) {
  Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) folderFailure("The sync folder %1 cannot be opened", folder, errno);
  return dir;
}

QByteArray randomBytes(int n) {
  QByteArray out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1) throw KeyError("cannot make random bytes");
  return out;
}

QByteArray derive(const QByteArray& passphrase, const QByteArray& salt, const ScryptParams& p) {
  QByteArray out(Vault::kKeyBytes, '\0');
  // What OpenSSL allocates for these parameters, and a little more.
  const uint64_t maxmem = 128 * p.r * (p.n + 2) + 128 * p.r * p.p + (uint64_t(1) << 20);
  if (EVP_PBE_scrypt(passphrase.constData(), static_cast<size_t>(passphrase.size()),
                     reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<size_t>(salt.size()), p.n,
                     p.r, p.p, maxmem, reinterpret_cast<unsigned char*>(out.data()), Vault::kKeyBytes) != 1) {
    wipe(out);
    throw KeyError("cannot derive a key from the passphrase");
  }
  return out;
}

Json members(const ScryptParams& p, const QByteArray& salt, const QByteArray& nonce) {
  return Json{{"kdf", "scrypt"},     {"n", p.n},           {"nonce", jsonBytes(nonce)}, {"p", p.p},
              {"r", p.r},            {"salt", jsonBytes(salt)}, {"v", 1}};
}

QByteArray utf8(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

SealedKeyError SealedKeyError::wrongPassphrase() {
  return SealedKeyError(Kind::wrongPassphrase, wording(Wording::vaultKeyWrongPassphrase));
}

SealedKeyError SealedKeyError::damaged() { return SealedKeyError(Kind::damaged, wording(Wording::vaultKeyDamaged)); }

// ---- the file

std::string VaultKeyShare::sealKey(const QByteArray& key, const QByteArray& passphrase, const ScryptParams& params) {
  const QByteArray salt = randomBytes(kSaltBytes);
  // A fresh salt gives a fresh sealing key, so a random nonce never repeats under one.
  const QByteArray nonce = randomBytes(kNonceBytes);
  Wiped sealing{derive(passphrase, salt, params)};
  Json j = members(params, salt, nonce);
  const QByteArray aad = utf8(writeJson(j));
  const QByteArray combined = sealCombined(sealing.bytes, key, aad, nonce);
  j["box"] = jsonBytes(combined.mid(kNonceBytes));
  return writeJson(j);
}

QByteArray VaultKeyShare::openKey(std::string_view file, const QByteArray& passphrase) {
  ScryptParams params;
  QByteArray salt, nonce, box;
  Json rest;
  try {
    const Json j = parseJson(file);
    const JsonFields f(j, "sealed key");
    if (f.integer("v") != 1 || f.text("kdf") != QLatin1String("scrypt")) throw SealedKeyError::damaged();
    const int64_t n = f.integer("n"), r = f.integer("r"), p = f.integer("p");
    if (n < int64_t(kMinN) || n > int64_t(kMaxN) || (n & (n - 1)) != 0 || r != 8 || p < 1 || p > int64_t(kMaxP))
      throw SealedKeyError::damaged();
    params = ScryptParams{uint64_t(n), uint64_t(r), uint64_t(p)};
    salt = f.bytes("salt");
    nonce = f.bytes("nonce");
    box = f.bytes("box");
    if (salt.size() != kSaltBytes || nonce.size() != kNonceBytes || box.size() != kBoxBytes)
      throw SealedKeyError::damaged();
    rest = j;
    rest.erase("box");
  } catch (const DecodeError&) {
    throw SealedKeyError::damaged();
  }
  Wiped sealing{derive(passphrase, salt, params)};
  try {
    return openCombined(sealing.bytes, nonce + box, utf8(writeJson(rest)));
  } catch (const SealError&) {
    throw SealedKeyError::wrongPassphrase();
  }
}

void VaultKeyShare::writeSealedKey(const QString& folder, const QByteArray& key, const QByteArray& passphrase,
                                   const ScryptParams& params, const QString& stagingFolder) {
  Fd dir = openFolder(folder);
  Fd staging(stagingFolder.isEmpty() ? -1
                                     : ::open(QFile::encodeName(stagingFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fileio::removeStaleTemps(dir.get());
  fileio::TempFile temp = fileio::makeTempFile(dir.get(), staging.get());
  if (!temp.fd) folderFailure("A record cannot be written to the sync folder %1", folder, temp.error);
  std::string bytes;
  try {
    bytes = sealKey(key, passphrase, params);
  } catch (...) {
    temp.fd.close();
    if (!temp.name.empty()) ::unlinkat(temp.dir, temp.name.c_str(), 0);
    throw;
  }
  int err = fileio::finishReplace(temp, bytes, dir.get(), kFileName);
  if (err == 0 && ::fsync(dir.get()) != 0) err = errno;
  if (err != 0) folderFailure("A record cannot be written to the sync folder %1", folder, err);
}

QByteArray VaultKeyShare::readSealedKey(const QString& folder, const QByteArray& passphrase) {
  Fd dir = openFolder(folder);
  // One read of one file: a sealed key replaced meanwhile is read whole, old or new.
  Fd f(::openat(dir.get(), kFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!f) {
    if (errno == ENOENT || errno == ELOOP) throw SealedKeyError::damaged();
    folderFailure("The sync folder %1 cannot be opened", folder, errno);
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) folderFailure("The sync folder %1 cannot be opened", folder, errno);
  if (!S_ISREG(st.st_mode)) throw SealedKeyError::damaged();
  std::string bytes;
  if (!fileio::readAll(f.get(), bytes, kMaxFileBytes)) folderFailure("The sync folder %1 cannot be opened", folder, errno);
  if (bytes.size() > kMaxFileBytes) throw SealedKeyError::damaged();
  return openKey(bytes, passphrase);
}

bool VaultKeyShare::sealedKeyIn(const QString& folder) {
  const QByteArray path = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(kFileName)));
  struct stat st {};
  return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- the object

VaultKeyShare::VaultKeyShare(HostStore& store, std::unique_ptr<QSettings> settings, QObject* parent)
    : QObject(parent), store_(store), settings_(settings ? std::move(settings) : std::make_unique<QSettings>()) {
  connect(&store_, &HostStore::syncFinished, this, [this] { refresh(); });
  // Queued: the store tells of a new host before its record is in the vault.
  connect(&store_, &HostStore::hostsChanged, this, [this] { recompute(); }, Qt::QueuedConnection);
  refresh();
}

VaultKeyShare::~VaultKeyShare() = default;

std::optional<QString> VaultKeyShare::folder() const { return chosenSyncFolder(*settings_); }

QCoro::Task<void> VaultKeyShare::refresh() {
  const std::optional<QString> where = folder();
  if (!where) {
    setPresent(false);
    co_return;
  }
  const QPointer<VaultKeyShare> self(this);
  // A named body: g++ 12 mishandles a lambda made inside the co_await.
  auto look = [f = *where] { return sealedKeyIn(f); };
  const bool present = co_await offMain(std::move(look));
  if (self) setPresent(present);
}

QCoro::Task<std::optional<QString>> VaultKeyShare::seal(QString passphrase) {
  const std::optional<QString> where = folder();
  if (!where) {
    wipe(passphrase);
    co_return wording(Wording::syncFolderNotChosen);
  }
  Wiped key;
  try {
    std::optional<QByteArray> stored = VaultKey::stored();
    if (!stored) throw DeviceKeyError::keychain(keyringStatus::kNotFound);
    key.bytes = std::move(*stored);
    if (key.bytes.size() != Vault::kKeyBytes) throw DeviceKeyError::keychain(keyringStatus::kDamaged);
  } catch (const DeviceKeyError& e) {
    wipe(passphrase);
    co_return e.description();
  }
  Wiped pass;
  pass.bytes = passphrase.toUtf8();
  wipe(passphrase);
  const QPointer<VaultKeyShare> self(this);
  std::optional<QString> error;
  auto write = [f = *where, k = key.bytes, p = pass.bytes, s = store_.vaultDirectory()] { writeSealedKey(f, k, p, {}, s); };
  try {
    co_await offMain(std::move(write));
  } catch (const SealedKeyError& e) {
    error = e.text();
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (self && !error) {
    asked_ = true;
    setPresent(true);
  }
  co_return error;
}

QCoro::Task<VaultKeyShare::OpenResult> VaultKeyShare::open(QString passphrase) {
  const std::optional<QString> where = folder();
  if (!where) {
    wipe(passphrase);
    co_return OpenResult{Outcome::failed, wording(Wording::syncFolderNotChosen)};
  }
  Wiped pass;
  pass.bytes = passphrase.toUtf8();
  wipe(passphrase);
  const QPointer<VaultKeyShare> self(this);
  Wiped opened;
  auto read = [f = *where, p = pass.bytes] { return readSealedKey(f, p); };
  try {
    opened.bytes = co_await offMain(std::move(read));
  } catch (const SealedKeyError& e) {
    const Outcome o = e.kind() == SealedKeyError::Kind::wrongPassphrase ? Outcome::wrongPassphrase
                      : e.kind() == SealedKeyError::Kind::damaged       ? Outcome::damaged
                                                                        : Outcome::failed;
    co_return OpenResult{o, e.text()};
  } catch (const std::exception& e) {
    co_return OpenResult{Outcome::failed, QString::fromUtf8(e.what())};
  }
  if (!self) co_return OpenResult{Outcome::failed, QString()};

  OpenResult result{Outcome::opened, QString()};
  try {
    Wiped own;
    if (std::optional<QByteArray> stored = VaultKey::stored())
      own.bytes = std::move(*stored);
    if (own.bytes.size() == opened.bytes.size() &&
        CRYPTO_memcmp(own.bytes.constData(), opened.bytes.constData(), static_cast<size_t>(own.bytes.size())) == 0)
      result.outcome = Outcome::sameKey;
  } catch (const DeviceKeyError& e) {
    co_return OpenResult{Outcome::failed, e.description()};
  }
  if (result.outcome == Outcome::opened) {
    QString error;
    switch (store_.takeVaultKey(opened.bytes, &error)) {
      case HostStore::KeyTakeover::taken: break;
      case HostStore::KeyTakeover::keptOwn: result = {Outcome::keptOwn, wording(Wording::vaultKeyKeptOwn)}; break;
      case HostStore::KeyTakeover::failed: co_return OpenResult{Outcome::failed, error};
    }
  }
  asked_ = true;
  recompute();
  co_return result;
}

void VaultKeyShare::decline() {
  asked_ = true;
  recompute();
}

void VaultKeyShare::setPresent(bool present) {
  if (present != present_) {
    present_ = present;
    emit sealedKeyPresentChanged();
  }
  recompute();
}

void VaultKeyShare::recompute() {
  const bool offer = present_ && !asked_ && store_.vault() && !store_.hasOwnRecords();
  if (offer == offerOpen_) return;
  offerOpen_ = offer;
  emit offerOpenChanged();
}

}  // namespace vl::app

/*
 * Loads or creates the device's P-256 key in the keyring, wraps it in signers, and stores the
 * private keys imported for single servers. The device key is kept as its bare 32-byte scalar:
 * scalarOf() produces it for storage, and keyFromScalar() rebuilds the whole key from it at later
 * loads. Keyring failures travel as DeviceKeyError with a fixed status and OpenSSL failures as
 * KeyError, while reads of imported keys turn keyring failures into "nothing there".
 */
#include "store/DeviceKey.h"

#include <QMutex>
#include <QStringDecoder>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include "bridge/Wording.h"
#include "store/AppId.h"
#include "store/Json.h"
#include "store/SharedAuth.h"

namespace vl::app {

namespace {

// The one table of keyring outcomes and their statuses.
struct StatusEntry {
  SecretStore::Failure failure;
  int32_t status;
};
constexpr StatusEntry kStatuses[] = {
    {SecretStore::Failure::notFound, keyringStatus::kNotFound},
    {SecretStore::Failure::noBackend, keyringStatus::kNoBackend},
    {SecretStore::Failure::accessDenied, keyringStatus::kAccessDenied},
    {SecretStore::Failure::dismissed, keyringStatus::kDismissed},
    {SecretStore::Failure::other, keyringStatus::kOther},
};

[[noreturn]] void keyFailure(const char* what) {
  char buf[256] = {0};
  // Takes the earliest queued error and drops the rest, so that they cannot turn up in the text of
  // a later failure. With an empty queue the message is `what` alone.
  const unsigned long e = ERR_get_error();
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  throw KeyError(std::string(what) + (e ? std::string(": ") + buf : std::string()));
}

// Wipes a buffer of key bytes when it goes away.
struct Wiped {
  // Must be the only holder of the bytes: data() detaches a shared QByteArray, and the wipe would
  // then hit a fresh copy. Callers therefore move the bytes in or build them in place.
  QByteArray bytes;
  ~Wiped() {
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
  }
};

struct KeyHandle {
  // Owned here and freed once. Pass the handle by reference, since a copy would free the same key
  // again.
  EVP_PKEY* key = nullptr;
  ~KeyHandle() { EVP_PKEY_free(key); }
};

// A P-256 key from its 32-byte private scalar; the public point is derived from it.
void keyFromScalar(const QByteArray& raw, KeyHandle& out) {
  if (raw.size() != 32) throw KeyError("the stored device key is not a 32-byte P-256 key");
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
  BIGNUM* d = BN_secure_new();
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* pub = group ? EC_POINT_new(group) : nullptr;
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  // An uncompressed P-256 point: one format byte and two 32-byte coordinates.
  unsigned char point[65];
  // Failures are noted here and thrown only after the frees below, so every path releases what it
  // allocated. The free functions accept null, which covers a failure halfway through.
  const char* problem = nullptr;
  if (!d || !group || !pub || !build || !ctx || !BN_bin2bn(bytes, 32, d)) {
    problem = "cannot read the stored device key";
  } else if (BN_is_zero(d) || BN_cmp(d, EC_GROUP_get0_order(group)) >= 0) {
    // A private scalar must lie between 1 and the group order minus 1; 32 bytes can also hold zero
    // and values beyond that range.
    problem = "the stored device key is not a valid P-256 scalar";
  } else if (EC_POINT_mul(group, pub, d, nullptr, nullptr, nullptr) != 1 ||
             EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, point, sizeof point, nullptr) != 65 ||
             OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
             OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d) != 1 ||
             OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) != 1 ||
             !(params = OSSL_PARAM_BLD_to_param(build)) || EVP_PKEY_fromdata_init(ctx) != 1 ||
             EVP_PKEY_fromdata(ctx, &out.key, EVP_PKEY_KEYPAIR, params) != 1) {
    problem = "cannot restore the stored device key";
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);  // the scalar sits in its secure part, cleared when freed
  OSSL_PARAM_BLD_free(build);
  EC_POINT_free(pub);
  EC_GROUP_free(group);
  BN_clear_free(d);
  if (problem) keyFailure(problem);
}

// The 32-byte private scalar of a P-256 key.
QByteArray scalarOf(EVP_PKEY* key) {
  // Starting from null makes OpenSSL allocate the number, so it has to be freed here.
  BIGNUM* d = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) keyFailure("cannot read the new device key");
  QByteArray raw(32, '\0');
  // Pads with leading zeros: a scalar that fits in 31 bytes still comes out as 32, the only length
  // keyFromScalar() accepts.
  const int n = BN_bn2binpad(d, reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_clear_free(d);
  if (n != 32) {
    OPENSSL_cleanse(raw.data(), 32);
    keyFailure("cannot read the new device key");
  }
  return raw;
}

// Read, create and write under one lock: two first loads at once must not make two keys.
QMutex& firstLoadLock() {
  static QMutex m;
  return m;
}

std::optional<QString> utf8(const std::optional<QByteArray>& bytes) {
  if (!bytes) return std::nullopt;
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decode(*bytes);
  // Ask only after the assignment above, because the decoder converts when its result becomes a
  // QString. Bytes that are not UTF-8 count as no text, rather than as a key with replacement
  // characters in it.
  if (decode.hasError()) return std::nullopt;
  return text;
}

std::optional<QByteArray> readQuietly(const QString& account) {
  try {
    return keychainRead(importedKeyService(), account);
  } catch (const DeviceKeyError&) {
    // A keyring that cannot be read looks like a missing item here, so a false from
    // hasImportedKey() does not prove that no key is stored.
    return std::nullopt;
  }
}

}  // namespace

// ---------------------------------------------------------------- errors and the keyring

DeviceKeyError::DeviceKeyError(Kind kind, int32_t status)
    : kind_(kind), status_(status), what_(description().toUtf8()) {}

// Also runs in the constructor to fill what_, so it may use only kind_ and status_, which are
// initialised before it.
QString DeviceKeyError::description() const {
  if (kind_ == Kind::accessControl) return QStringLiteral("Could not set up key protection.");
  return wording(Wording::keyringError).arg(status_);
}

int32_t statusOf(SecretStore::Failure failure) {
  for (const StatusEntry& e : kStatuses)
    if (e.failure == failure) return e.status;
  // Reached only by a failure that has no row in the table.
  return keyringStatus::kOther;
}

std::optional<QByteArray> keychainRead(const QString& service, const QString& account) {
  SecretStore::ReadResult r = secretStore()->read(service, account);
  // Only a missing item may come back as nothing. loadDeviceKey() answers that with a new key, so
  // reporting a denied or absent keyring the same way would make it replace a key that still
  // exists.
  if (r.failure == SecretStore::Failure::notFound) return std::nullopt;
  if (r.failure) throw DeviceKeyError::keychain(statusOf(*r.failure));
  return r.data;
}

void keychainWrite(const QByteArray& data, const QString& service, const QString& account) {
  if (auto f = secretStore()->write(service, account, data)) throw DeviceKeyError::keychain(statusOf(*f));
}

// ---------------------------------------------------------------- the device key

LoadedDeviceKey loadDeviceKey(bool presence) {
  const QString service = QString::fromLatin1(kDeviceKeyService);
  const QString account = QString::fromLatin1(kSoftwareKeyAccount);
  KeyHandle handle;
  {
    QMutexLocker lock(&firstLoadLock());
    std::optional<QByteArray> stored = keychainRead(service, account);
    if (stored) {
      Wiped raw{std::move(*stored)};
      keyFromScalar(raw.bytes, handle);
    } else {
      handle.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      if (!handle.key) keyFailure("cannot make a device key");
      Wiped raw{scalarOf(handle.key)};
      // Stored before anything is handed out: when the write throws, the new key is dropped and no
      // caller gets a public key that the next load could not reproduce.
      keychainWrite(raw.bytes, service, account);
    }
  }

  LoadedDeviceKey out;
  out.publicKey = QString::fromLatin1(p256PublicPointBase64(handle.key));
  out.hardware = false;
  std::shared_ptr<const SignerBox> plain = SignerBox::p256(handle.key);
  if (presence) {
    // No hardware presence check here: while the app is locked its owner is not there.
    out.signer = std::make_shared<const SignerBox>([plain](const QByteArray& data) -> std::optional<QByteArray> {
      // Checked at each signature, not at load, so a signer obtained while the app was open
      // declines once it locks and works again after unlocking.
      if (sharedauth::isLocked()) return std::nullopt;
      return plain->sign(data);
    });
  } else {
    out.signer = plain;
  }
  // Holds its own reference to the signer, so the function keeps working after the LoadedDeviceKey
  // is gone.
  out.signData = [signer = out.signer](const QByteArray& data) {
    std::optional<QByteArray> sig = signer->sign(data);
    // A declined signature carries no reason, so the text is chosen by the lock state at this
    // moment.
    if (!sig) throw KeyError(sharedauth::isLocked() ? "the app is locked" : "the device key could not sign");
    return *sig;
  };
  return out;
}

// ---------------------------------------------------------------- imported keys

QString importedKeyService() { return QString::fromLatin1(kAppId) + QStringLiteral(".importedkey"); }

bool hasImportedKey(const QUuid& hostID) { return readQuietly(uuidText(hostID)).has_value(); }

std::pair<std::optional<QString>, std::optional<QString>> loadImportedKey(const QUuid& hostID) {
  const QString account = uuidText(hostID);
  std::optional<QString> key = utf8(readQuietly(account));
  if (!key) return {std::nullopt, std::nullopt};
  std::optional<QString> pass = utf8(readQuietly(account + QStringLiteral("-pass")));
  // saveImportedKey() stores an empty text when there is no passphrase; it is turned back into
  // "none" here.
  if (pass && pass->isEmpty()) pass.reset();
  return {key, pass};
}

void saveImportedKey(const QString& key, const QString& passphrase, const QUuid& hostID) {
  const QString account = uuidText(hostID);
  Wiped k{key.toUtf8()};
  keychainWrite(k.bytes, importedKeyService(), account);
  Wiped p{passphrase.toUtf8()};
  // Written even when empty, so that a passphrase saved with an earlier key does not stay behind
  // for the new one.
  keychainWrite(p.bytes, importedKeyService(), account + QStringLiteral("-pass"));
}

bool looksLikePrivateKey(const QString& text) {
  // Looks for the three markers only and parses nothing. "BEGIN OPENSSH PRIVATE KEY" and plain
  // "BEGIN PRIVATE KEY" blocks both match; a public key or a certificate alone does not.
  return text.contains(QStringLiteral("-----BEGIN")) && text.contains(QStringLiteral("PRIVATE KEY-----")) &&
         text.contains(QStringLiteral("-----END"));
}

}  // namespace vl::app

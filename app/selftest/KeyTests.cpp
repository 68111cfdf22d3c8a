#include "selftest/KeyTests.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>
#include <optional>

#include "bridge/CoreVersion.h"
#include "bridge/SSHConnection.h"
#include "bridge/Wording.h"
#include "selftest/Helpers.h"
#include "selftest/SelfTest.h"
#include "store/DeviceKey.h"
#include "store/DeviceLabel.h"
#include "store/Json.h"
#include "store/Vault.h"
#include "store/VaultKey.h"

namespace vl::app::SelfTest {

namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG, ECDSA_SIG_free>>;
using MdPtr = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;
using BldPtr = std::unique_ptr<OSSL_PARAM_BLD, Freer<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Freer<OSSL_PARAM, OSSL_PARAM_free>>;

PkeyPtr publicKeyFromPoint(const QByteArray& point) {
  BldPtr b(OSSL_PARAM_BLD_new());
  if (!b || OSSL_PARAM_BLD_push_utf8_string(b.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(b.get(), OSSL_PKEY_PARAM_PUB_KEY, point.constData(), size_t(point.size())) != 1)
    throw KeyError("the public key cannot be made");
  ParamPtr params(OSSL_PARAM_BLD_to_param(b.get()));
  CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || !key)
    throw KeyError("the public key is not a P-256 point");
  return PkeyPtr(key);
}

// The raw r‖s as DER, the form OpenSSL checks.
QByteArray derSignature(const QByteArray& raw) {
  if (raw.size() != 64) throw KeyError("the signature is not 64 bytes");
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
  SigPtr sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    throw KeyError("the signature cannot be made");
  }
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig.get(), &der);
  if (length <= 0) throw KeyError("the signature cannot be made");
  QByteArray out(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  return out;
}


VaultTime nowMs() { return msSinceEpoch(clock().now()); }

// A fresh key held only in memory.
QByteArray randomVaultKey() {
  QByteArray k(Vault::kKeyBytes, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), int(k.size())) != 1)
    throw KeyError("no random bytes for a vault key");
  return k;
}

// A read whose failure counts as no item (a rejected record normally fails to open).
std::optional<Item> readOrNothing(const Vault& v, const QString& id) {
  try {
    return v.read<Item>(id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool named(const std::optional<Item>& item, const char* name) {
  return item && item->name == QLatin1String(name);
}

}  // namespace

bool verifyP256(const QByteArray& point, const QByteArray& signature, const QByteArray& message) {
  const PkeyPtr publicKey = publicKeyFromPoint(point);
  const QByteArray der = derSignature(signature);
  MdPtr md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, publicKey.get()) != 1) return false;
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(der.constData()), size_t(der.size()),
                          reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) == 1;
}

QCoro::Task<bool> key(QStringList) {
  const LoadedDeviceKey device = loadDeviceKey(false);
  const QString version = coreVersion();
  writeLine(QStringLiteral("core ") + (version.isEmpty() ? QStringLiteral("?") : version) +
            QStringLiteral(" hardware=") + (device.hardware ? QStringLiteral("true") : QStringLiteral("false")));

  const QByteArray message(kKeyTestMessage);
  QByteArray signature;
  try {
    signature = device.signData(message);
  } catch (...) {
    writeLine(QStringLiteral("the key refused to sign: ") + describe(std::current_exception()));
    co_return false;
  }
  if (signature.size() != 64) co_return false;
  const auto decoded =
      QByteArray::fromBase64Encoding(device.publicKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || device.publicKey.isEmpty()) co_return false;

  const bool valid = verifyP256(decoded.decoded, signature, message);
  const QString line = SSHConnection::authorizedKey(device.publicKey, QString::fromLatin1(kKeyTestComment));
  writeLine(QStringLiteral("AUTHORIZED ") + line);
  co_return valid && line.startsWith(QLatin1String("ecdsa-sha2-nistp256 "));
}

QCoro::Task<bool> keyLine(QStringList) {
  const LoadedDeviceKey device = loadDeviceKey(true);
  const QString label = deviceLabel(device.publicKey);
  writeLine(SSHConnection::authorizedKey(device.publicKey, QStringLiteral("velmora:") + label));
  co_return true;
}

QCoro::Task<bool> vault(QStringList) {
  const QString item = QStringLiteral("item");
  const FolderGuard folder{QDir::tempPath() + QStringLiteral("/vl-vault-") + uuidText(QUuid::createUuid())};
  const QByteArray k = randomVaultKey();
  QList<Check> checks;

  Vault a = Vault::init(k, folder.path);
  a.put(Item{QStringLiteral("alpha")}, QStringLiteral("a"), item, nowMs());
  a.put(Item{QStringLiteral("beta")}, QStringLiteral("b"), item, nowMs());

  checks.append({QStringLiteral("round trip"), named(a.read<Item>(QStringLiteral("a")), "alpha")});

  QFile file(a.url());
  if (!file.open(QIODevice::ReadOnly))
    throw VaultFileError(QStringLiteral("%1 cannot be read: %2").arg(a.url(), file.errorString()).toStdString(), 0);
  const QString onDisk = QString::fromUtf8(file.readAll());
  checks.append({QStringLiteral("nothing readable on disk"), !onDisk.contains(QLatin1String("alpha"))});

  Vault b = Vault::init(k, folder.path);
  checks.append({QStringLiteral("reopen"), b.all<Item>(item).values.size() == 2});

  {
    const Vault wrong = Vault::init(randomVaultKey(), folder.path);
    const VaultListing<Item> listed = wrong.all<Item>(item);
    checks.append({QStringLiteral("wrong key reads nothing"), listed.values.empty() && listed.failures == 2});
  }

  const auto storedA = [&a] {
    for (const SealedRecord& r : a.changes())
      if (r.id == QLatin1String("a")) return r;
    throw VaultError::corrupt();  // put above, so never
  };
  SealedRecord swapped = storedA();
  swapped.id = QStringLiteral("b");
  swapped.modified = nowMs() + 10'000;
  b.merge({swapped});
  checks.append({QStringLiteral("swapped record rejected"), !readOrNothing(b, QStringLiteral("b"))});

  SealedRecord tampered = storedA();
  if (!tampered.blob.isEmpty()) tampered.blob[tampered.blob.size() - 1] = char(tampered.blob.back() ^ 1);
  tampered.modified = nowMs() + 20'000;
  b.merge({tampered});
  checks.append({QStringLiteral("tampered record rejected"), !readOrNothing(b, QStringLiteral("a"))});

  Vault c = Vault::init(k, folder.path + QStringLiteral("/other"));
  c.put(Item{QStringLiteral("old")}, QStringLiteral("c"), item, 100'000);
  a.put(Item{QStringLiteral("new")}, QStringLiteral("c"), item, 200'000);

  c.merge(a.changes());
  checks.append({QStringLiteral("newest wins"), named(c.read<Item>(QStringLiteral("c")), "new")});

  a.merge(c.changes());
  checks.append({QStringLiteral("older ignored"), named(a.read<Item>(QStringLiteral("c")), "new")});

  a.remove(QStringLiteral("c"), 300'000);
  c.merge(a.changes(250'000));
  checks.append({QStringLiteral("removal travels"), !c.read<Item>(QStringLiteral("c"))});

  const VaultKey::Loaded first = VaultKey::load();
  const VaultKey::Loaded second = VaultKey::load();
  checks.append({QStringLiteral("vault key stable"), first.key == second.key});

  writeLine(wording(Wording::vaultKeySynced) + (first.synced ? QStringLiteral("true") : QStringLiteral("false")));
  co_return printChecks(checks);
}

}  // namespace vl::app::SelfTest

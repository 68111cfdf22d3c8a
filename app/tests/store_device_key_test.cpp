// The device key, the keyring calls, imported keys and the device label, over the
// in-memory secret store.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <QCryptographicHash>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "store/ComputerName.h"
#include "store/DeviceKey.h"
#include "store/DeviceLabel.h"
#include "store/SharedAuth.h"

using namespace vl::app;
using Op = MemorySecretStore::Op;
using Failure = SecretStore::Failure;

namespace {

const QString kService = QStringLiteral("velmora.devicekey");
const QString kAccount = QStringLiteral("software");

class DeviceKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { setSecretStore(store); }
  void TearDown() override {
    setSecretStore(nullptr);
    sharedauth::setLocked(false);
    setComputerNameSource({});
  }
  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
};

// OpenSSL's verdict on a raw r || s signature over the data, for the Base64 public point.
bool verifies(const QString& publicKey, const QByteArray& data, const QByteArray& sig) {
  const QByteArray point = QByteArray::fromBase64(publicKey.toLatin1());
  if (sig.size() != 64) return false;
  OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, point.constData(), static_cast<size_t>(point.size()));
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = EVP_PKEY_fromdata_init(pctx) == 1 && EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  ECDSA_SIG* s = ECDSA_SIG_new();
  const auto* raw = reinterpret_cast<const unsigned char*>(sig.constData());
  ECDSA_SIG_set0(s, BN_bin2bn(raw, 32, nullptr), BN_bin2bn(raw + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int derLen = i2d_ECDSA_SIG(s, &der);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ok = ok && derLen > 0 && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
       EVP_DigestVerify(md, der, static_cast<size_t>(derLen), reinterpret_cast<const unsigned char*>(data.constData()),
                        static_cast<size_t>(data.size())) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(b);
  return ok;
}

QString sha256Hex6(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).left(3).toHex());
}

}  // namespace

TEST_F(DeviceKeyTest, KeyringOutcomesAndTheirStatuses) {
  EXPECT_EQ(keychainRead(QStringLiteral("s"), QStringLiteral("a")), std::nullopt);
  keychainWrite("one", QStringLiteral("s"), QStringLiteral("a"));
  keychainWrite("two", QStringLiteral("s"), QStringLiteral("a"));
  EXPECT_EQ(keychainRead(QStringLiteral("s"), QStringLiteral("a")), QByteArray("two"));

  struct Case {
    Failure failure;
    int32_t status;
  };
  const Case cases[] = {{Failure::noBackend, -25291}, {Failure::accessDenied, -25293}, {Failure::dismissed, -128},
                        {Failure::other, -25308}};
  for (const Case& c : cases) {
    store->failOn(Op::read, c.failure);
    store->failOn(Op::write, c.failure);
    try {
      keychainRead(QStringLiteral("s"), QStringLiteral("a"));
      ADD_FAILURE() << c.status;
    } catch (const DeviceKeyError& e) {
      EXPECT_EQ(e.kind(), DeviceKeyError::Kind::keychain);
      EXPECT_EQ(e.status(), c.status);
      EXPECT_EQ(e.description(), QStringLiteral("Keyring error %1.").arg(c.status));
    }
    EXPECT_THROW(keychainWrite("x", QStringLiteral("s"), QStringLiteral("a")), DeviceKeyError);
  }
  EXPECT_EQ(DeviceKeyError::keychain(-25293).description(), QStringLiteral("Keyring error -25293."));
  EXPECT_EQ(DeviceKeyError::accessControl().description(), QStringLiteral("Could not set up key protection."));
  EXPECT_EQ(keyringStatus::kDamaged, -26275);
}

TEST_F(DeviceKeyTest, FirstLoadMakesOneSoftwareKeyThatStays) {
  LoadedDeviceKey a = loadDeviceKey(true);
  EXPECT_FALSE(a.hardware);
  EXPECT_EQ(a.publicKey.size(), 88);
  EXPECT_TRUE(a.publicKey.startsWith(u'B'));
  EXPECT_TRUE(a.publicKey.endsWith(u'='));
  EXPECT_EQ(store->count(), 1);
  ASSERT_TRUE(store->item(kService, kAccount));
  EXPECT_EQ(store->item(kService, kAccount)->size(), 32);

  LoadedDeviceKey b = loadDeviceKey(false);
  EXPECT_EQ(b.publicKey, a.publicKey);
  EXPECT_EQ(store->calls(Op::write), 1);

  const QByteArray data("session id and request");
  for (const LoadedDeviceKey* k : {&a, &b}) {
    auto sig = k->signer->sign(data);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->size(), 64);
    EXPECT_TRUE(verifies(a.publicKey, data, *sig));
    EXPECT_FALSE(verifies(a.publicKey, data + "x", *sig));
    EXPECT_TRUE(verifies(a.publicKey, data, k->signData(data)));
  }
}

TEST_F(DeviceKeyTest, DamagedOrUnreadableItemsMakeNoNewKey) {
  QByteArray order = QByteArray::fromHex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
  for (const QByteArray& bad : {QByteArray(31, '\x01'), QByteArray(33, '\x01'), QByteArray(32, '\0'), order, QByteArray()}) {
    store->put(kService, kAccount, bad);
    EXPECT_THROW(loadDeviceKey(true), KeyError) << bad.toHex().toStdString();
    EXPECT_EQ(store->item(kService, kAccount), bad);
    EXPECT_EQ(store->calls(Op::write), 0);
  }
  MemorySecretStore::Op ops[] = {Op::read, Op::write};
  for (Op op : ops) {
    auto fresh = std::make_shared<MemorySecretStore>();
    setSecretStore(fresh);
    fresh->failOn(op, Failure::noBackend);
    EXPECT_THROW(loadDeviceKey(false), DeviceKeyError);
    EXPECT_EQ(fresh->count(), 0);
  }
}

TEST_F(DeviceKeyTest, ManyFirstLoadsAtOnceMakeOneKey) {
  std::vector<QString> keys(8);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (size_t i = 0; i < keys.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        keys[i] = loadDeviceKey(true).publicKey;
      } catch (...) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store->calls(Op::write), 1);
  for (const QString& k : keys) {
    EXPECT_EQ(k, keys[0]);
  }
}

TEST_F(DeviceKeyTest, ThePresenceSignerDeclinesWhileLocked) {
  LoadedDeviceKey withPresence = loadDeviceKey(true);
  LoadedDeviceKey plain = loadDeviceKey(false);
  sharedauth::setLocked(true);
  EXPECT_EQ(withPresence.signer->sign("x"), std::nullopt);
  EXPECT_THROW(withPresence.signData("x"), KeyError);
  EXPECT_TRUE(plain.signer->sign("x"));
  sharedauth::setLocked(false);
  EXPECT_TRUE(withPresence.signer->sign("x"));
}

TEST_F(DeviceKeyTest, SharedAuthContextSlot) {
  const QByteArray first = sharedauth::sharedAuthContext();
  EXPECT_FALSE(first.isEmpty());
  EXPECT_EQ(sharedauth::sharedAuthContext(), first);
  sharedauth::invalidateAuthContext();
  const QByteArray second = sharedauth::sharedAuthContext();
  EXPECT_FALSE(second.isEmpty());
  EXPECT_NE(second, first);
  sharedauth::storeAuthContext("unlocked-with");
  EXPECT_EQ(sharedauth::sharedAuthContext(), QByteArray("unlocked-with"));
  EXPECT_FALSE(sharedauth::isLocked());
}

TEST_F(DeviceKeyTest, ImportedKeys) {
  const QUuid host = QUuid::fromString(QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"));
  const QString service = QStringLiteral("org.velmora.Velmora.importedkey");
  const QString account = QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
  EXPECT_EQ(importedKeyService(), service);
  EXPECT_FALSE(hasImportedKey(host));

  saveImportedKey(QStringLiteral("-----BEGIN KEY-----\n"), QString(), host);
  EXPECT_EQ(store->item(service, account + QStringLiteral("-pass")), QByteArray(""));  // stored even when empty
  EXPECT_TRUE(hasImportedKey(host));
  auto [key, pass] = loadImportedKey(host);
  EXPECT_EQ(key, QStringLiteral("-----BEGIN KEY-----\n"));
  EXPECT_EQ(pass, std::nullopt);

  saveImportedKey(QStringLiteral("k"), QStringLiteral("sécret"), host);
  EXPECT_EQ(loadImportedKey(host).second, QStringLiteral("sécret"));

  store->put(service, account + QStringLiteral("-pass"), "\xff\xfe");
  EXPECT_EQ(loadImportedKey(host), (std::pair<std::optional<QString>, std::optional<QString>>{QStringLiteral("k"), std::nullopt}));
  store->put(service, account, "\xc3");
  EXPECT_EQ(loadImportedKey(host), (std::pair<std::optional<QString>, std::optional<QString>>{}));

  // a passphrase without its key is no key at all
  const QUuid other = QUuid::createUuid();
  store->put(service, other.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("-pass"), "p");
  EXPECT_EQ(loadImportedKey(other), (std::pair<std::optional<QString>, std::optional<QString>>{}));

  // reads never fail; a failed first write stops before the second
  store->failOn(Op::read, Failure::accessDenied);
  EXPECT_FALSE(hasImportedKey(host));
  EXPECT_EQ(loadImportedKey(host), (std::pair<std::optional<QString>, std::optional<QString>>{}));
  store->failOn(Op::read, std::nullopt);
  const int writes = store->calls(Op::write);
  store->failOn(Op::write, Failure::other);
  EXPECT_THROW(saveImportedKey(QStringLiteral("k2"), QStringLiteral("p2"), host), DeviceKeyError);
  EXPECT_EQ(store->calls(Op::write), writes + 1);
}

TEST(StoreImportedKey, LooksLikePrivateKey) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n-----END OPENSSH PRIVATE KEY-----\n", true},
      {"-----BEGIN EC PRIVATE KEY-----\nMHc\n-----END EC PRIVATE KEY-----", true},
      {"-----END x PRIVATE KEY----- -----BEGIN", true},  // any order
      {"-----BEGIN PUBLIC KEY-----\nMFk\n-----END PUBLIC KEY-----", false},
      {"ecdsa-sha2-nistp256 AAAAE2Vj velmora:mac", false},
      {"-----BEGIN PRIVATE KEY----", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikePrivateKey(QString::fromUtf8(c.text)), c.ok) << c.text;
  }
}

TEST(StoreDeviceLabel, NamePartAndDigits) {
  const QString key = QStringLiteral("BPublicKeyText=");
  const QString digits = sha256Hex6(key);
  struct Case {
    std::optional<QString> name;
    QString part;
  };
  const Case cases[] = {
      {QStringLiteral("Lab's MacBook Pro"), QStringLiteral("Lab-s-MacBook-Pro")},
      {QString(50, u'a'), QString(40, u'a')},
      {QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"), QStringLiteral("-")},
      {QString::fromUtf8("Cafe\u0301 1"), QStringLiteral("Caf--1")},
      {QString::fromUtf8("a_b.c-d\u00e9"), QStringLiteral("a-b-c-d-")},
      {std::nullopt, QStringLiteral("mac")},
      {QString(), QStringLiteral("device")},
  };
  for (const Case& c : cases) {
    setComputerNameSource([n = c.name] { return n; });
    EXPECT_EQ(deviceLabel(key), c.part + u'-' + digits) << c.part.toStdString();
  }
  setComputerNameSource([] { return std::optional<QString>(QStringLiteral("x")); });
  EXPECT_NE(deviceLabel(key), deviceLabel(key + u'A'));
  setComputerNameSource({});
}

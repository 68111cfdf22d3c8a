// The device key's key line as OpenSSH sees it: ssh-keygen reads it, and ssh signs in to the
// test sshd with the same key.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <QCryptographicHash>

#include <memory>
#include <string>

#include "bridge/SSHConnection.h"
#include "process.h"
#include "sshd_fixture.h"
#include "store/DeviceKey.h"
#include "store/DeviceLabel.h"
#include "store/SecretStore.h"

using namespace vl::app;

namespace {

// The stored scalar and public point as a PEM private key, the form ssh reads through OpenSSL.
std::string privateKeyPem(const QByteArray& scalar, const QString& publicKey) {
  const QByteArray point = QByteArray::fromBase64(publicKey.toLatin1());
  // Reads the scalar as a big-endian number. The builder keeps a reference to it, so priv has to
  // live at least until OSSL_PARAM_BLD_to_param has run.
  BIGNUM* priv = BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.constData()), scalar.size(), nullptr);
  OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PRIV_KEY, priv);
  OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, point.constData(), static_cast<size_t>(point.size()));
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  std::string pem;
  // If either call fails, pem stays empty, and the caller asserts on that.
  if (EVP_PKEY_fromdata_init(pctx) == 1 && EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_KEYPAIR, params) == 1) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
      char* data = nullptr;
      // data points into memory that the BIO owns, so the text is copied before BIO_free.
      const long n = BIO_get_mem_data(bio, &data);
      pem.assign(data, static_cast<size_t>(n));
    }
    BIO_free(bio);
  }
  // These calls accept null, so the failure path can run through the same cleanup.
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(b);
  // Wipes the private scalar before its memory is released.
  BN_clear_free(priv);
  return pem;
}

// "SHA256:" + unpadded Base64 of SHA-256 of the key blob, as ssh-keygen -l prints it.
std::string fingerprintOf(const QString& line) {
  // Field 1 is the Base64 blob between the key type and the comment. The digest covers the decoded
  // bytes, not their Base64 text.
  const QByteArray blob = QByteArray::fromBase64(line.section(QLatin1Char(' '), 1, 1).toLatin1());
  const QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256);
  return "SHA256:" + digest.toBase64(QByteArray::OmitTrailingEquals).toStdString();
}

}  // namespace

// Loads a device key into a memory store, then takes its two halves separate ways: the public one
// becomes the line that ssh-keygen reads and the server authorizes, the stored scalar becomes the
// private key file. The sign-in works only if both belong to the same key pair.
TEST(DeviceKeyOverSshd, KeyLineIsReadBySshKeygenAndLetsSshIn) {
  auto store = std::make_shared<MemorySecretStore>();
  setSecretStore(store);
  const LoadedDeviceKey key = loadDeviceKey(false);
  // The local handle gives access to the raw scalar, which the PEM needs beside the public point.
  const std::optional<QByteArray> scalar = store->item(QString::fromLatin1(kDeviceKeyService),
                                                       QString::fromLatin1(kSoftwareKeyAccount));
  // Reset before the first assertion, since a failing ASSERT returns from the test and would leave
  // this store set for later ones.
  setSecretStore(nullptr);
  ASSERT_TRUE(scalar.has_value());

  const QString label = deviceLabel(key.publicKey);
  const QString line = SSHConnection::authorizedKey(key.publicKey, QStringLiteral("velmora:") + label);
  ASSERT_TRUE(line.startsWith(QStringLiteral("ecdsa-sha2-nistp256 "))) << line.toStdString();
  ASSERT_TRUE(line.endsWith(QStringLiteral(" velmora:") + label)) << line.toStdString();

  vltest::TempDir dir("vl-devkey");
  const std::string pubPath = dir.file("device.pub");
  vltest::writeFile(pubPath, line.toStdString() + "\n");
  // -l prints the bit length, fingerprint, comment and type, so a match shows that the label
  // survived as the key's comment too.
  const vltest::RunResult lf = vltest::run({"ssh-keygen", "-lf", pubPath});
  ASSERT_EQ(lf.status, 0) << lf.err;
  // "256 SHA256:... velmora:<label> (ECDSA)"
  EXPECT_NE(lf.out.find("256 " + fingerprintOf(line) + " velmora:" + label.toStdString() + " (ECDSA)"),
            std::string::npos)
      << lf.out;

  const std::string pem = privateKeyPem(*scalar, key.publicKey);
  ASSERT_FALSE(pem.empty());
  vltest::KeyInfo identity;
  identity.type = "ecdsa";
  identity.privPath = dir.file("device");
  identity.pubPath = pubPath;
  // ssh ignores a private key file that other users can read, hence the owner-only mode.
  vltest::writeFile(identity.privPath, pem, 0600);

  vltest::SshdFixture sshd;
  sshd.start();
  const std::string user = vltest::SshdFixture::defaultUser();
  // The server gets the very line checked above, not one derived again from the PEM.
  sshd.authorizeLine(user, line.toStdString());
  const vltest::RunResult in = sshd.sshClient(user, identity, {"echo", "signed-in"});
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_NE(in.out.find("signed-in"), std::string::npos) << in.out;
}

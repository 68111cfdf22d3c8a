#include "bridge/SignerBox.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace vl::app {
namespace {

bool isP256(EVP_PKEY* key) {
  if (!key || !EVP_PKEY_is_a(key, "EC")) return false;
  char group[64] = {0};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1) return false;
  return std::strcmp(group, "prime256v1") == 0;
}

struct KeyRef {
  EVP_PKEY* key;
  explicit KeyRef(EVP_PKEY* k) : key(k) { EVP_PKEY_up_ref(k); }
  KeyRef(const KeyRef&) = delete;
  KeyRef& operator=(const KeyRef&) = delete;
  ~KeyRef() { EVP_PKEY_free(key); }
};

// ECDSA over SHA-256 with the key; the DER signature turned into r || s, 32 bytes each.
std::optional<QByteArray> signP256(EVP_PKEY* key, const QByteArray& data) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (!md) return std::nullopt;
  std::optional<QByteArray> result;
  unsigned char der[80];
  size_t derLen = sizeof der;
  if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestSign(md, der, &derLen, reinterpret_cast<const unsigned char*>(data.constData()),
                     static_cast<size_t>(data.size())) == 1) {
    const unsigned char* p = der;
    if (ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen))) {
      QByteArray raw(64, '\0');
      auto* out = reinterpret_cast<unsigned char*>(raw.data());
      if (BN_bn2binpad(ECDSA_SIG_get0_r(sig), out, 32) == 32 && BN_bn2binpad(ECDSA_SIG_get0_s(sig), out + 32, 32) == 32)
        result = raw;
      ECDSA_SIG_free(sig);
    }
  }
  EVP_MD_CTX_free(md);
  return result;
}

}  // namespace

std::shared_ptr<const SignerBox> SignerBox::p256(EVP_PKEY* key) {
  if (!isP256(key)) throw std::invalid_argument("the device key is not a P-256 key");
  auto ref = std::make_shared<KeyRef>(key);
  return std::make_shared<const SignerBox>([ref](const QByteArray& data) { return signP256(ref->key, data); });
}

QByteArray p256PublicPointBase64(EVP_PKEY* key) {
  if (!isP256(key)) return {};
  unsigned char point[65];
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len) != 1 || len != 65)
    return {};
  return QByteArray(reinterpret_cast<const char*>(point), 65).toBase64();
}

}  // namespace vl::app

extern "C" int32_t vlSignTrampoline(const uint8_t* data, int32_t len, uint8_t* out, int32_t cap, void* ctx) {
  if (!data || !out || !ctx || len < 1) return -1;
  const auto* box = static_cast<const vl::app::SignerBox*>(ctx);
  try {
    std::optional<QByteArray> sig = box->sign(QByteArray(reinterpret_cast<const char*>(data), len));
    if (!sig || sig->size() > cap) return -1;
    if (!sig->isEmpty()) std::memcpy(out, sig->constData(), static_cast<size_t>(sig->size()));
    return static_cast<int32_t>(sig->size());
  } catch (...) {
    return -1;
  }
}

/*
 * Holds a P-256 key made by OpenSSL and gives its public half as a bare point or an
 * authorized_keys line, and signatures as fixed-size r||s. The key lives as an untyped pointer
 * from constructor to destructor, so the header needs no OpenSSL types.
 */
#include "p256_signer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace vltest {
namespace {

std::string b64(const std::vector<uint8_t>& v) {
  // EVP_EncodeBlock also writes a terminating zero, hence the extra byte: 65 bytes need 88
  // characters plus 1, and the resize drops it.
  std::string out(4 * ((v.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), v.data(), int(v.size()));
  out.resize(size_t(n));
  return out;
}

// SSH string form: a 4-byte big-endian length, then the bytes. A length of 19 is written as 0, 0,
// 0, 19.
void putString(std::vector<uint8_t>& b, const std::vector<uint8_t>& s) {
  uint32_t n = uint32_t(s.size());
  for (int sh = 24; sh >= 0; sh -= 8) b.push_back(uint8_t(n >> sh));
  b.insert(b.end(), s.begin(), s.end());
}

}  // namespace

SoftP256::SoftP256() {
  key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key_) throw std::runtime_error("P-256 key generation failed");
}

SoftP256::~SoftP256() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string SoftP256::publicPointBase64() const {
  // One format byte and two 32-byte coordinates.
  std::vector<uint8_t> pt(65);
  size_t len = 0;
  EVP_PKEY_get_octet_string_param(static_cast<EVP_PKEY*>(key_), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, pt.data(),
                                  pt.size(), &len);
  pt.resize(len);
  return b64(pt);
}

std::string SoftP256::authorizedLine() const {
  std::vector<uint8_t> pt(65);
  size_t len = 0;
  EVP_PKEY_get_octet_string_param(static_cast<EVP_PKEY*>(key_), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, pt.data(),
                                  pt.size(), &len);
  std::string type = "ecdsa-sha2-nistp256";
  // The blob repeats the type name inside: 4+19, 4+8 and 4+65 bytes, 104 in all.
  std::vector<uint8_t> blob;
  putString(blob, std::vector<uint8_t>(type.begin(), type.end()));
  std::string curve = "nistp256";
  putString(blob, std::vector<uint8_t>(curve.begin(), curve.end()));
  putString(blob, pt);
  return type + " " + b64(blob);
}

std::vector<uint8_t> SoftP256::sign(const uint8_t* data, size_t len) const {
  // Counted before signing, so failed attempts count too.
  ++count_;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::vector<uint8_t> der(128);
  size_t dlen = der.size();
  bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
            EVP_DigestSign(ctx, der.data(), &dlen, data, len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return {};
  // d2i_ECDSA_SIG advances the pointer it is given, so it gets a copy.
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(dlen));
  if (!sig) return {};
  std::vector<uint8_t> out(64);
  // DER drops leading zeros; padding to 32 bytes keeps r and s at fixed places.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 32, 32);
  ECDSA_SIG_free(sig);
  return out;
}

}  // namespace vltest

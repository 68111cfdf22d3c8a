// Signs SSH logins with the device key on behalf of the core, which only ever sees the
// public key. Boxes are shared by reference and never change.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

namespace vl::app {

class SignerBox {
 public:
  // Given the bytes to sign, answers the 64 raw bytes r then s of an ECDSA P-256 signature
  // over their SHA-256 digest, or nothing when it cannot sign. Called on core threads.
  using Handler = std::function<std::optional<QByteArray>(const QByteArray&)>;

  explicit SignerBox(Handler sign) : sign_(std::move(sign)) {}

  std::optional<QByteArray> sign(const QByteArray& data) const { return sign_(data); }

  // A box over a software P-256 key; keeps its own reference to the key. Callable from any
  // thread. Throws std::invalid_argument when the key is not a P-256 private key.
  static std::shared_ptr<const SignerBox> p256(EVP_PKEY* key);

 private:
  Handler sign_;
};

// The uncompressed point (65 bytes, 0x04 || X || Y) of a P-256 key, base64 encoded: the
// form the core's "signerPublicKey" takes. Empty when the key is not a P-256 key.
QByteArray p256PublicPointBase64(EVP_PKEY* key);

}  // namespace vl::app

extern "C" {
// The app's vl_sign_cb. `ctx` is the `const vl::app::SignerBox*` of the call; every problem
// (bad arguments, no signature, one too long, a handler that throws) answers -1.
int32_t vlSignTrampoline(const uint8_t* data, int32_t len, uint8_t* out, int32_t cap, void* ctx);
}

/*
 * Turns a P-256 public key and an external raw signer into the SSH forms of a key, a signature and
 * an authorized-keys line. Key text passes through base64 decoding and a curve check before a
 * signer object exists, and its key blob is built once in the constructor. Signing hands the data
 * to the callback and rewraps the raw 64-byte result. Failures come back as an empty result with
 * the reason in the caller's error string, which success leaves untouched.
 */
#include "vlcore/p256.h"

#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <array>

#include "wire.h"

namespace vl {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kCurveName = "nistp256";

// Accepts only the uncompressed form: 0x04, then 32-byte X and Y. The size test comes first, so
// p[0] is never read from an empty span.
bool isP256Point(std::span<const uint8_t> p) {
  if (p.size() != 65 || p[0] != 0x04) return false;
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  if (!group) return false;
  EC_POINT* point = EC_POINT_new(group);
  bool ok = point && EC_POINT_oct2point(group, point, p.data(), p.size(), nullptr) == 1 &&
            EC_POINT_is_on_curve(group, point, nullptr) == 1;
  EC_POINT_free(point);
  EC_GROUP_free(group);
  return ok;
}

// C0 controls, DEL and C1 controls (as UTF-8) would break or fold the line.
bool hasControl(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // In UTF-8 a C1 control is 0xc2 followed by 0x80 to 0x9f: U+0085 (c2 85) is refused, while
    // U+00A9 (c2 a9) passes.
    if (c == 0xc2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

// Strict decoder: whitespace, a missing pad or any character outside the alphabet fails it. Empty
// text succeeds with no bytes.
std::optional<Bytes> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::array<int8_t, 256> val;
  val.fill(-1);
  for (int i = 0; i < 64; ++i) val[static_cast<unsigned char>(kB64[i])] = static_cast<int8_t>(i);
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only in the last two places of the final group; elsewhere '=' meets the
      // table's -1. "TWE=" gives 19, 22, 4 and one pad, so n is 0x4d6100 and just 4d 61 are kept.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      v[k] = val[static_cast<unsigned char>(c)];
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(uint8_t(n >> 16));
    if (pad < 2) out.push_back(uint8_t(n >> 8));
    if (pad < 1) out.push_back(uint8_t(n));
  }
  return out;
}

std::string encodeBase64(std::span<const uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t n = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += kB64[n & 63];
  }
  size_t rest = data.size() - i;
  // One leftover byte gives two characters and "==", two give three and "=": 0x4d alone becomes
  // "TQ==".
  if (rest) {
    uint32_t n = uint32_t(data[i]) << 16;
    if (rest == 2) n |= uint32_t(data[i + 1]) << 8;
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += rest == 2 ? kB64[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Splits r and s, 32 bytes each, into SSH mpints. Their length varies with the value, so the blob
// has no fixed size.
Bytes ecdsaSignatureBlob(std::span<const uint8_t, 64> rs) {
  Bytes blob;
  appendMpint(blob, rs.first<32>());
  appendMpint(blob, rs.last<32>());
  return blob;
}

Bytes SshSignature::encoded() const {
  Bytes out;
  appendSshString(out, format);
  appendSshString(out, blob);
  return out;
}

P256Signer::P256Signer(Bytes point, RawSigner sign) : point_(std::move(point)), sign_(std::move(sign)) {
  appendSshString(blob_, kP256KeyType);
  appendSshString(blob_, kCurveName);
  // Reads the member, since the parameter was already moved from.
  appendSshString(blob_, point_);
}

std::optional<SshSignature> P256Signer::sign(std::span<const uint8_t> data, std::string& error) const {
  if (!sign_) {
    error = kNoSignerError;
    return std::nullopt;
  }
  Bytes raw;
  std::string err;
  if (!sign_(data, raw, err)) {
    error = err;
    return std::nullopt;
  }
  // The fixed-size span below requires exactly 64 bytes, so this check must stay ahead of it.
  if (raw.size() != 64) {
    error = kWrongSizeError;
    return std::nullopt;
  }
  return SshSignature{std::string(kP256KeyType), ecdsaSignatureBlob(std::span<const uint8_t, 64>(raw.data(), 64))};
}

std::shared_ptr<P256Signer> newP256Signer(std::string_view publicKeyBase64, RawSigner sign, std::string& error) {
  if (!sign) {
    error = kNoSignerError;
    return nullptr;
  }
  auto point = decodeBase64(publicKeyBase64);
  if (!point) {
    error = kBadBase64Error;
    return nullptr;
  }
  if (!isP256Point(*point)) {
    error = kNotP256Error;
    return nullptr;
  }
  return std::make_shared<P256Signer>(std::move(*point), std::move(sign));
}

std::optional<std::string> authorizedKey(std::string_view publicKeyBase64, std::string_view comment,
                                         std::string& error) {
  auto unused = [](std::span<const uint8_t>, Bytes&, std::string& e) {
    e = "unused";
    return false;
  };
  auto signer = newP256Signer(publicKeyBase64, unused, error);
  if (!signer) return std::nullopt;
  if (hasControl(comment)) {
    error = kCommentControlError;
    return std::nullopt;
  }
  std::string line(kP256KeyType);
  line += ' ';
  line += encodeBase64(signer->publicKeyBlob());
  if (!comment.empty()) {
    line += ' ';
    line += comment;
  }
  return line;
}

}  // namespace vl

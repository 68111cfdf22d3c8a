#pragma once
// Device-key signer: an SSH "ecdsa-sha2-nistp256" key whose private half lives
// outside the core. The core only has the public point and a function that signs.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

using Bytes = std::vector<uint8_t>;

// Signs the given bytes. On success fills `signature` and returns true; on
// failure sets `error` and returns false. For a device key the signature is
// expected as 64 raw bytes: r then s, each 32 bytes big-endian.
using RawSigner = std::function<bool(std::span<const uint8_t> data, Bytes& signature, std::string& error)>;

inline constexpr std::string_view kP256KeyType = "ecdsa-sha2-nistp256";

// Fixed error texts.
inline constexpr std::string_view kNoSignerError = "signer auth requested but no signer provided";
inline constexpr std::string_view kBadBase64Error = "signer public key is not valid base64";
inline constexpr std::string_view kNotP256Error = "signer public key is not a P-256 point";
inline constexpr std::string_view kWrongSizeError = "signer returned a signature of the wrong size";
inline constexpr std::string_view kCommentControlError = "key comment must not contain control characters";

// An SSH signature: format name and blob (for ECDSA: mpint r, mpint s).
struct SshSignature {
  std::string format;
  Bytes blob;
  // The wire form: string format, string blob (what an ssh-agent answers).
  Bytes encoded() const;
};

class P256Signer {
 public:
  P256Signer(Bytes point, RawSigner sign);
  // SSH wire encoding of the public key: string type, string "nistp256", string point.
  const Bytes& publicKeyBlob() const { return blob_; }
  // The 65-byte uncompressed point.
  const Bytes& point() const { return point_; }
  // Calls the raw signer with `data` exactly as given and turns its 64 bytes
  // into an SSH signature. Returns nullopt and sets `error` on failure.
  std::optional<SshSignature> sign(std::span<const uint8_t> data, std::string& error) const;

 private:
  Bytes point_;
  Bytes blob_;
  RawSigner sign_;
};

// Builds the signer from the standard base64 of an uncompressed P-256 point.
// Returns nullptr and sets `error` to one of the fixed texts above.
std::shared_ptr<P256Signer> newP256Signer(std::string_view publicKeyBase64, RawSigner sign, std::string& error);

// The authorized_keys line for the key: type, space, base64 of the wire
// encoding, and " comment" when the comment is not empty. Nullopt + `error` on failure.
std::optional<std::string> authorizedKey(std::string_view publicKeyBase64, std::string_view comment, std::string& error);

// The ECDSA signature blob of a raw r||s pair (64 bytes): mpint r, mpint s.
Bytes ecdsaSignatureBlob(std::span<const uint8_t, 64> rs);

// Strict standard base64 (padding required, no whitespace). Nullopt when invalid.
std::optional<Bytes> decodeBase64(std::string_view text);
std::string encodeBase64(std::span<const uint8_t> data);

}  // namespace vl

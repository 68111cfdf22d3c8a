// A software P-256 key that signs like the device key: raw r||s (64 bytes) over SHA-256.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vltest {

class SoftP256 {
 public:
  SoftP256();
  ~SoftP256();
  SoftP256(const SoftP256&) = delete;
  SoftP256& operator=(const SoftP256&) = delete;
  // Standard base64 of the 65-byte uncompressed point.
  std::string publicPointBase64() const;
  // 64 bytes r||s, or empty on failure.
  std::vector<uint8_t> sign(const uint8_t* data, size_t len) const;
  // The authorized_keys line ("ecdsa-sha2-nistp256 AAAA...").
  std::string authorizedLine() const;
  int signatures() const { return count_; }

 private:
  void* key_;
  mutable int count_ = 0;
};

}  // namespace vltest

#pragma once
// SSH wire fields (RFC 4251): big-endian u32 and length-prefixed strings. The one reader
// and writer of the agent's messages, key blobs and signatures.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vlcore/p256.h"

namespace vl {

// Reads fields in order from bytes it does not own. Every read checks the bounds first; a
// read that does not fit takes nothing, answers false and leaves the reader failed, so that
// a chain of reads can be checked once at the end.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> data) : data_(data) {}

  bool u8(uint8_t& out);
  bool u32(uint32_t& out);
  // A string's bytes, in place (valid as long as the data).
  bool string(std::span<const uint8_t>& out);
  bool string(std::string_view& out);

  bool ok() const { return ok_; }
  size_t remaining() const { return data_.size() - off_; }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }
  std::span<const uint8_t> data_;
  size_t off_ = 0;
  bool ok_ = true;
};

void appendU32(Bytes& out, uint32_t v);
// Length, then the bytes. Callers keep `data` below 4 GiB (messages here are a few KiB).
void appendSshString(Bytes& out, std::span<const uint8_t> data);
void appendSshString(Bytes& out, std::string_view text);
// RFC 4251 mpint of an unsigned big-endian integer, with its 4-byte length.
void appendMpint(Bytes& out, std::span<const uint8_t> unsignedBigEndian);

}  // namespace vl

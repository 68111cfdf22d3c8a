/*
 * Moves SSH fields between plain values and byte buffers. On the read side, both string reads rest
 * on u32 for the length, and the reader's offset and failed state carry over from call to call. On
 * the write side, the functions only append, and the string and mpint forms all end in appendU32
 * for their length.
 */
#include "wire.h"

namespace vl {

bool WireReader::u8(uint8_t& out) {
  // After one failed read this test refuses the later ones too, even if bytes are left.
  if (!ok_ || remaining() < 1) return fail();
  out = data_[off_++];
  return true;
}

bool WireReader::u32(uint32_t& out) {
  if (!ok_ || remaining() < 4) return fail();
  const uint8_t* p = data_.data() + off_;
  out = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  off_ += 4;
  return true;
}

bool WireReader::string(std::span<const uint8_t>& out) {
  size_t at = off_;
  uint32_t n = 0;
  if (!u32(n)) return false;
  // the length is checked against what is left, never added to the offset first
  if (n > remaining()) {
    // u32 has already taken the 4 length bytes, so they are given back here.
    off_ = at;
    return fail();
  }
  out = data_.subspan(off_, n);
  off_ += n;
  return true;
}

bool WireReader::string(std::string_view& out) {
  std::span<const uint8_t> b;
  if (!string(b)) return false;
  out = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  return true;
}

void appendU32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void appendSshString(Bytes& out, std::span<const uint8_t> data) {
  appendU32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

void appendSshString(Bytes& out, std::string_view text) {
  appendSshString(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void appendMpint(Bytes& out, std::span<const uint8_t> v) {
  size_t start = 0;
  while (start < v.size() && v[start] == 0) ++start;  // minimal form: no leading zeros
  auto digits = v.subspan(start);
  Bytes m;
  // For 00 00 ff, start is 2 and the digits are ff, so m becomes 00 ff.
  if (!digits.empty() && (digits[0] & 0x80)) m.push_back(0);  // keep it positive
  m.insert(m.end(), digits.begin(), digits.end());
  appendSshString(out, m);
}

}  // namespace vl

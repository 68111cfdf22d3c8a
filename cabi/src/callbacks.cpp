/*
 * Carries signing requests, shell output and shell ends from the C++ core to the caller's C
 * function pointers, each with its ctx.
 */
#include "callbacks.h"

#include <cstdlib>
#include <cstring>

#include "registry.h"
#include "reply.h"

namespace vl::cabi {

Tables& tables() {
  // Allocated once and never deleted, so no static destructor removes the tables while a thread
  // still uses them at exit.
  static Tables* t = new Tables;
  return *t;
}

RawSigner makeSigner(vl_sign_cb sign, void* ctx) {
  if (!sign) return {};
  return [sign, ctx](std::span<const uint8_t> data, Bytes& signature, std::string& error) {
    if (data.empty() || data.size() > size_t(INT32_MAX)) {
      error = kNothingToSign;
      return false;
    }
    uint8_t out[kSignBufferSize] = {};
    int32_t n = sign(data.data(), int32_t(data.size()), out, kSignBufferSize, ctx);
    // Checked before the copy, since a larger count would read past out.
    if (n < 1 || n > kSignBufferSize) {
      error = kSigningDeclined;
      return false;
    }
    signature.assign(out, out + n);
    return true;
  };
}

void cHandler::onData(const uint8_t* bytes, size_t len) {
  if (!data || !bytes) return;
  // Callers get at most 32768 bytes per call, whatever the engine hands over.
  constexpr size_t kMaxChunk = 32768;
  while (len > 0) {
    // 70000 bytes go out as 32768, 32768 and 4464.
    size_t n = len < kMaxChunk ? len : kMaxChunk;
    data(id, bytes, int32_t(n), ctx);
    bytes += n;
    len -= n;
  }
}

void cHandler::onClosed(int code, std::string_view message) {
  if (reported_.exchange(true)) return;  // exactly once, whatever the engine does
  auto entry = tables().endShell(id, ended);
  if (closed) {
    // A failed copy becomes an empty message, never null; the text lives only during the call.
    char* text = heapText(message);
    closed(id, int32_t(code), text ? text : "", ctx);
    std::free(text);
  }
}

}  // namespace vl::cabi

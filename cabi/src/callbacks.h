#pragma once
// Trampolines between the engine and the app's C callbacks.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "vl_core.h"
#include "vlcore/ops.h"

namespace vl::cabi {

inline constexpr std::string_view kNothingToSign = "nothing to sign";
inline constexpr std::string_view kSigningDeclined = "signing was declined";
inline constexpr int32_t kSignBufferSize = 128;

// The app's sign callback as the core's raw signer; an empty signer when `sign` is NULL.
RawSigner makeSigner(vl_sign_cb sign, void* ctx);

// Binds one shell to the app's callbacks.
class cHandler final : public ShellHandler {
 public:
  cHandler(int64_t id, vl_data_cb data, vl_closed_cb closed, void* ctx)
      : id(id), data(data), closed(closed), ctx(ctx) {}

  void onData(const uint8_t* bytes, size_t len) override;
  void onClosed(int code, std::string_view message) override;

  const int64_t id;
  const vl_data_cb data;
  const vl_closed_cb closed;
  void* const ctx;
  // Set, under the table lock, once the end has been reported.
  bool ended = false;

 private:
  std::atomic<bool> reported_{false};
};

}  // namespace vl::cabi

// Placeholders for the network work that is not built yet. Each answers with a
// clear failure; the real implementations replace these one by one.
#include "vlcore/ops.h"

namespace vl {

namespace {
constexpr const char* kNotBuilt = " is not available in this build yet";
std::string notBuilt(const char* what) { return std::string(what) + kNotBuilt; }
}  // namespace



ExecResult exec(const std::shared_ptr<Connection>&, std::string_view, std::string, int32_t) {
  ExecResult r;
  r.error = notBuilt("running commands");
  return r;
}

ShellOpenResult openShell(const std::shared_ptr<Connection>&, const ShellOptions&, std::shared_ptr<ShellHandler>) {
  return {nullptr, notBuilt("opening shells")};
}
std::string shellWrite(Shell&, std::span<const uint8_t>) { return notBuilt("shells"); }
std::string shellResize(Shell&, int32_t, int32_t) { return notBuilt("shells"); }
void shellCloseInput(Shell&) {}
void shellClose(Shell&) {}

ForwardOpenResult openForward(const std::shared_ptr<Connection>&, std::string_view, int32_t) {
  return {nullptr, 0, notBuilt("port forwarding")};
}
void close(Forward&) {}


}  // namespace vl

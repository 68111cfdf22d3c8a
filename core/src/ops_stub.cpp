// Placeholders for the network work that is not built yet. Each answers with a
// clear failure; the real implementations replace these one by one.
#include "vlcore/ops.h"

namespace vl {

namespace {
constexpr const char* kNotBuilt = " is not available in this build yet";
std::string notBuilt(const char* what) { return std::string(what) + kNotBuilt; }
}  // namespace


HostKeyProbe fetchHostKey(const Config&, const RawSigner&) { return {false, {}, notBuilt("the host-key probe")}; }
PasswordProbe passwordOffered(const Config&) { return {false, false, notBuilt("the password probe")}; }

std::string tailnetStart(const TailnetConfig&) { return notBuilt("the built-in tailnet"); }
TailnetStatusResult tailnetStatus() {
  // No node can exist yet, so this is the true answer.
  TailnetStatusResult r;
  r.ok = true;
  r.status.state = "Stopped";
  return r;
}
void tailnetStop() {}

}  // namespace vl

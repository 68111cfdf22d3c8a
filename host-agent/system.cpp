// Fixed system paths and the clock, and the test seams that redirect them.
#include <cstdlib>
#include <ctime>

#include "system.h"

namespace vlhost {

#ifdef VLHOST_TEST_SEAMS
namespace {
// Yields rooted paths and the current time, with test overrides kept in function-local statics:
// the first call reads the environment, after which only the setters change the value.
std::optional<std::string>& testRoot() {
  static std::optional<std::string> r = [] () -> std::optional<std::string> {
    const char* e = std::getenv("VLHOST_TEST_ROOT");
    if (e && *e) return std::string(e);
    return std::nullopt;
  }();
  return r;
}
std::optional<int64_t>& testNow() {
  static std::optional<int64_t> n = [] () -> std::optional<int64_t> {
    const char* e = std::getenv("VLHOST_TEST_NOW");
    if (e && *e) return std::strtoll(e, nullptr, 10);
    return std::nullopt;
  }();
  return n;
}
}  // namespace

std::string sysPath(std::string_view absPath) {
  const auto& r = testRoot();
  // Plain joining, so absPath must start with a slash: root "/tmp/r" and "/etc/os" give
  // "/tmp/r/etc/os".
  return r ? *r + std::string(absPath) : std::string(absPath);
}
void setTestRoot(std::optional<std::string> root) { testRoot() = std::move(root); }
void setTestNow(std::optional<int64_t> unixSeconds) { testNow() = unixSeconds; }
#endif

int64_t nowUnix() {
#ifdef VLHOST_TEST_SEAMS
  // Tests whether an override is present, not its value, so 0 counts.
  if (auto n = testNow()) return *n;
#endif
  return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace vlhost

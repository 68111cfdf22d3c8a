// What vlhost reads of the system as a whole: fixed system paths and the clock.
//
// Fixed system paths (/etc, /var, /proc, ...) go through sysPath. Test builds
// (VLHOST_TEST_SEAMS) put them below $VLHOST_TEST_ROOT and take "now" from
// $VLHOST_TEST_NOW (Unix seconds) when set, or from the setters below in-process.
// Release builds compile all of it out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlhost {

#ifdef VLHOST_TEST_SEAMS
std::string sysPath(std::string_view absPath);
void setTestRoot(std::optional<std::string> root);
void setTestNow(std::optional<int64_t> unixSeconds);
#else
inline std::string sysPath(std::string_view absPath) { return std::string(absPath); }
#endif

// The time now, in Unix seconds.
int64_t nowUnix();

}  // namespace vlhost

// The reply of a command: one JSON line on stdout.
#pragma once

#include <string>

#include "json.h"

namespace vlhost {

// One reply line on stdout, HTML escaping off.
void out(const Json& v);
// Failure object {"code","error","ok":false}, then exit status 1.
[[noreturn]] void die(const std::string& code, const std::string& error);

}  // namespace vlhost

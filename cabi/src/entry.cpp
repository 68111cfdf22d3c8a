// The exported entry points, in export order.
#include "vl_core.h"

#include <cstdlib>
#include <cstring>

#include "vlcore/version.h"

extern "C" {

char* vl_version(void) {
  size_t n = std::strlen(vl::kCoreVersion);
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (p) std::memcpy(p, vl::kCoreVersion, n + 1);
  return p;
}

void vl_free(char* text) { std::free(text); }

}  // extern "C"

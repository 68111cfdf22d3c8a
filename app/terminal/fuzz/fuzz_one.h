// One fuzz input through the terminal: the first two bytes pick the grid, the rest
// is program output, fed in two blocks with a resize between them, each block
// followed by a paint into an image. Needs a QGuiApplication (for fonts).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl::app {

void terminalFuzzOne(const uint8_t* data, std::size_t size);

}  // namespace vl::app

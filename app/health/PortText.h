// The port fields of the forwards and preview sheets: the text read whole as a decimal
// integer, then checked against the range of TCP ports.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace vl::app {

// The text as a whole decimal integer: one optional leading "+" or "-", then decimal
// digits only, within the 64-bit signed range; nothing is trimmed. None otherwise.
std::optional<int64_t> parsePortText(const QString& text);

// A parsed number from 1 to 65535; none for anything else.
std::optional<int> portInRange(const QString& text);

// What both sheets say when the text is no port.
QString portProblemText();

}  // namespace vl::app

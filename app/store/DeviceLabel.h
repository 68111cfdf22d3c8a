// The name servers know this computer by in its key lines: "velmora:" + the label.
#pragma once

#include <QString>

namespace vl::app {

// The computer's name (ASCII letters and digits kept, every other character one "-", at
// most 40), "-", and 6 hex digits of SHA-256 of the public key text. Never fails.
QString deviceLabel(const QString& publicKey);

}  // namespace vl::app

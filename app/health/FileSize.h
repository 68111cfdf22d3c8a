// Sizes of files as people read them: decimal units, the locale's decimal separator.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

namespace vl::app {

// "1 byte" and "N bytes" below 1000; whole kilobytes ("600 KB"); megabytes with one
// decimal ("1.5 MB"); gigabytes and above with two; trailing zeros of the decimals
// dropped ("1 MB", not "1.0 MB"). A value that rounds to 1000 of a unit is written in the
// next one (999,500 bytes: "1 MB").
QString fileSizeText(int64_t bytes, const QLocale& locale = QLocale());

}  // namespace vl::app

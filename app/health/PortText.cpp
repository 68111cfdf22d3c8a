/*
 * Reads the whole text strictly as a signed integer and then narrows it to the port range, so "80
 * " and "" give none while "+80" gives 80.
 */
#include "health/PortText.h"

#include <limits>

namespace vl::app {

std::optional<int64_t> parsePortText(const QString& text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulated as a negative number, whose range reaches one further than the positive one.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = int(c - u'0');
    // Tests before multiplying, as signed overflow is undefined. At value -922337203685477580 a
    // digit 8 passes and gives exactly kMin, while a 9 is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // Without a minus sign this magnitude has no positive int64_t, and negating it would overflow.
  if (value == kMin) return std::nullopt;
  return -value;
}

std::optional<int> portInRange(const QString& text) {
  const std::optional<int64_t> n = parsePortText(text);
  if (!n || *n < 1 || *n > 65535) return std::nullopt;
  return int(*n);
}

QString portProblemText() { return QStringLiteral("Enter a port between 1 and 65535."); }

}  // namespace vl::app

/*
 * Copies ICU strings into Qt strings and picks the ICU locale to format with, falling back to
 * English when a check fails.
 */
#include "sessions/IcuLocale.h"

#include <QLocale>

#include <unicode/dtfmtsym.h>

#include <string_view>

namespace vl::app {

QString fromIcu(const icu::UnicodeString& s) {
  return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

icu::Locale currentIcuLocale() {
  const QLocale current;
  if (current.language() == QLocale::C) return icu::Locale::getEnglish();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale wanted = icu::Locale::forLanguageTag(current.bcp47Name().toStdString(), status);
  if (U_FAILURE(status) || wanted.isBogus()) return icu::Locale::getEnglish();
  const icu::DateFormatSymbols symbols(wanted, status);
  if (U_FAILURE(status)) return icu::Locale::getEnglish();
  const icu::Locale actual = symbols.getLocale(ULOC_ACTUAL_LOCALE, status);
  // Only the languages are compared: if de-AT is served from de data it still passes, and the
  // region survives because `wanted` is returned.
  if (U_FAILURE(status) || std::string_view(actual.getLanguage()) != wanted.getLanguage())
    return icu::Locale::getEnglish();
  return wanted;
}

}  // namespace vl::app

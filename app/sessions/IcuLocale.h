// The app's locale as ICU sees it, and ICU's texts as Qt strings, for the helpers that
// format dates and relative times with ICU.
#pragma once

#include <QString>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vl::app {

QString fromIcu(const icu::UnicodeString& s);

// The ICU locale of the app's current locale. The C locale, and a locale whose date texts
// ICU would take from another language (its root data, with placeholders such as "M03",
// or the process default), read as English.
icu::Locale currentIcuLocale();

}  // namespace vl::app

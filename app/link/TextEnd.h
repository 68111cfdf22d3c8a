// The end of a text by user-perceived characters, so that no cut falls inside a surrogate
// pair, an emoji sequence or a letter with its marks.
#pragma once

#include <QString>

namespace vl::app {

// The last n characters of `s`; all of it when it has no more.
QString lastCharacters(const QString& s, int n);

}  // namespace vl::app

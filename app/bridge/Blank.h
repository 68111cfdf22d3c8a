// What the app trims from the ends of a typed or received line: tabs and Unicode space
// separators, but never line breaks (those stay for the caller to judge).
#pragma once

#include <QChar>

namespace vl::app {

inline bool isTabOrSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

}  // namespace vl::app

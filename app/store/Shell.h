// Shell quoting for command lines the app builds.
#pragma once

#include <QString>

namespace vl::app {

// x in single quotes, every single quote in it written as '\'' (close, escaped quote,
// reopen): the shell takes the result as one word with x exactly, whatever x holds.
QString q(const QString& x);

}  // namespace vl::app

#include "store/Shell.h"

namespace vl::app {

QString q(const QString& x) {
  QString out;
  out.reserve(x.size() + 2);
  out += u'\'';
  for (QChar c : x) {
    if (c == u'\'')
      out += QStringLiteral("'\\''");
    else
      out += c;
  }
  out += u'\'';
  return out;
}

}  // namespace vl::app

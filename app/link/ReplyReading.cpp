#include "link/ReplyReading.h"

namespace vl::app {

namespace reply_detail {
void notA(std::string_view what, const char* want, const Json& v) {
  throw DecodeError("\"" + std::string(what) + "\": expected " + want + ", found " + v.type_name());
}
}  // namespace reply_detail

QMap<QString, bool> readBoolMap(const Json& v, std::string_view what) {
  if (!v.is_object()) reply_detail::notA(what, "an object", v);
  QMap<QString, bool> out;
  for (const auto& [name, value] : v.items()) out.insert(QString::fromStdString(name), readBool(value, what));
  return out;
}

}  // namespace vl::app

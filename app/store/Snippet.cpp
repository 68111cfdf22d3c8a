#include "store/Snippet.h"

#include <QUuid>

namespace vl::app {

Snippet Snippet::make(QString name, QString text) {
  return Snippet{uuidText(QUuid::createUuid()), std::move(name), std::move(text)};
}

Json Snippet::toJson() const {
  Json o = Json::object();
  o["id"] = jsonText(id);
  o["name"] = jsonText(name);
  o["text"] = jsonText(text);
  return o;
}

Snippet Snippet::fromJson(const Json& v) {
  JsonFields f(v, "snippet");
  return Snippet{f.text("id"), f.text("name"), f.text("text")};
}

}  // namespace vl::app

// A saved text of the snippets sheet.
#pragma once

#include <QString>

#include "store/Json.h"

namespace vl::app {

struct Snippet {
  static constexpr const char* kKind = "snippet";

  QString id;  // a new snippet: a new UUID's text form
  QString name;
  QString text;

  bool operator==(const Snippet&) const = default;

  static Snippet make(QString name, QString text);

  Json toJson() const;
  static Snippet fromJson(const Json& v);
};

}  // namespace vl::app

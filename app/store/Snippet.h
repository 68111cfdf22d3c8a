// A saved text of the snippets sheet.
#pragma once

#include <QObject>
#include <QString>

#include "store/Json.h"

namespace vl::app {

struct Snippet {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString name MEMBER name)
  Q_PROPERTY(QString text MEMBER text)

 public:
  static constexpr const char* kKind = "snippet";

  QString id;  // a new snippet: a new UUID's text form
  QString name;
  QString text;

  bool operator==(const Snippet&) const = default;

  // What lists, menus and the sort order show: the name, or the text when it has none.
  const QString& title() const { return name.isEmpty() ? text : name; }

  static Snippet make(QString name, QString text);

  Json toJson() const;
  static Snippet fromJson(const Json& v);
};

}  // namespace vl::app

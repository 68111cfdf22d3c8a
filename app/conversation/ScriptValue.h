#pragma once
// What the cards take from QML: a value handed over as a script value, as a plain one.

#include <QJSValue>
#include <QVariant>

namespace vl::app {

inline QVariant plainValue(const QVariant& v) {
  return v.metaType() == QMetaType::fromType<QJSValue>() ? v.value<QJSValue>().toVariant() : v;
}

}  // namespace vl::app

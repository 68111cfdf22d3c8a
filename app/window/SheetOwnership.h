// How pages hold the sheets they present: the page owns each sheet's controller, QML only
// shows it, and a sheet whose flag goes off is let go of once the view has let go of it.
#pragma once

#include <QQmlEngine>

namespace vl::app {

template <class T>
T* ownedByPage(T* sheet) {
  if (sheet) QQmlEngine::setObjectOwnership(sheet, QQmlEngine::CppOwnership);
  return sheet;
}

template <class T>
void dropSheet(T*& sheet) {
  if (sheet) sheet->deleteLater();
  sheet = nullptr;
}

}  // namespace vl::app

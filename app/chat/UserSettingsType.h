// The app's settings object as the QML type UserSettings of this module, so the rows and the
// QML tools know its properties. The object itself sits with the saved records, below every view.
#pragma once

#include <QObject>
#include <QtQml/qqml.h>

#include "store/UserSettings.h"

namespace vl::app {

struct UserSettingsType {
  Q_GADGET
  QML_FOREIGN(vl::app::UserSettings)
  QML_NAMED_ELEMENT(UserSettings)
  QML_UNCREATABLE("the app's settings are made by the program")
};

}  // namespace vl::app

// The fixed choices of how the coding agent works: permission mode, model and effort.
// The id is what is stored and sent; titles and details are only shown. Every picker
// lists the rows in table order.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace vl::app {

struct PermissionMode {
  QString id;
  QString title;
  QString detail;
};

struct LaunchChoice {
  QString id;
  QString title;
};

const QList<PermissionMode>& permissionModes();
const QList<LaunchChoice>& modelChoices();
const QList<LaunchChoice>& effortLevels();

// The first row whose id is exactly `id` (case included), or null.
const PermissionMode* permissionMode(QStringView id);
const LaunchChoice* modelChoice(QStringView id);
const LaunchChoice* effortLevel(QStringView id);

}  // namespace vl::app

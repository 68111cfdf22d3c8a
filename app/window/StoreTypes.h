// The saved records' objects the window's views read, as QML types of this module: the
// store and the vault key's share sit with the records, below every view.
#pragma once

#include <QObject>
#include <QtQml/qqml.h>

#include "store/HostStore.h"
#include "store/VaultKeyShare.h"

namespace vl::app {

struct HostStoreType {
  Q_GADGET
  QML_FOREIGN(vl::app::HostStore)
  QML_NAMED_ELEMENT(HostStore)
  QML_UNCREATABLE("the app's store is made by the scene")
};

struct VaultKeyShareType {
  Q_GADGET
  QML_FOREIGN(vl::app::VaultKeyShare)
  QML_NAMED_ELEMENT(VaultKeyShare)
  QML_UNCREATABLE("the vault key's share is made by the scene")
};

}  // namespace vl::app

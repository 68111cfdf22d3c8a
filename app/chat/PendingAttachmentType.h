// The composer's waiting attachments as the QML type PendingAttachmentList of this module.
// The list model itself sits with the session models, which the views build on.
#pragma once

#include <QObject>
#include <QtQml/qqml.h>

#include "sessions/PendingAttachmentList.h"

namespace vl::app {

struct PendingAttachmentType {
  Q_GADGET
  QML_FOREIGN(vl::app::PendingAttachmentList)
  QML_NAMED_ELEMENT(PendingAttachmentList)
};

}  // namespace vl::app

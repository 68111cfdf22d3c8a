// Secrets held in Qt containers are overwritten before they are let go. Only a buffer
// held alone is overwritten: a shared one still belongs to its other holders, and the
// last of them wipes it.
#pragma once

#include <QByteArray>
#include <QString>

namespace vl::app {

void wipe(QString& text);
void wipe(QByteArray& bytes);

}  // namespace vl::app

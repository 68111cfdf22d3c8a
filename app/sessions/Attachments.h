// Files and pictures attached in the chat composer, and the note that tells the agent
// where the uploaded copies are.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace vl::app {

struct PendingAttachment {
  QUuid id = QUuid::createUuid();
  QString name;
  QByteArray data;
};

// `text` unchanged without paths; otherwise followed by a blank line, a heading and one
// "- " line per path, in order.
QString appendAttachmentList(const QString& text, const QStringList& paths);

// A user message split at its attached-files list: the text before it, unchanged, and the
// shown name of each listed path in line order (the uploaded name without the upload's date
// and time); no names when the message carries no list.
struct AttachmentSplit {
  QString text;
  QStringList names;
};
AttachmentSplit splitAttachments(const QString& message);

}  // namespace vl::app

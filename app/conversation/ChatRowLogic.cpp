#include "conversation/ChatRowLogic.h"

#include <QHashFunctions>
#include <QQmlEngine>

#include "chat/ChatImage.h"
#include "sessions/Attachments.h"
#include "sessions/StepRuns.h"

namespace vl::app {

namespace {

const QString kImageProvider = QStringLiteral("chatimage");

QString statusName(StepsRow::Status s) {
  switch (s) {
    case StepsRow::Status::failed:
      return QStringLiteral("failed");
    case StepsRow::Status::running:
      return QStringLiteral("running");
    case StepsRow::Status::done:
      break;
  }
  return QStringLiteral("done");
}

}  // namespace

ChatRowLogic::ChatRowLogic(QQmlEngine* engine) {
  if (engine && !engine->imageProvider(kImageProvider)) ChatImage::install(engine);
}

QVariantMap ChatRowLogic::splitMessage(const QString& message) const {
  const AttachmentSplit split = splitAttachments(message);
  return {{QStringLiteral("text"), split.text}, {QStringLiteral("names"), split.names}};
}

QString ChatRowLogic::imageSource(const QVariant& item) const {
  if (!item.canConvert<ChatItem>()) return {};
  const ChatItem value = item.value<ChatItem>();
  const auto* tool = std::get_if<ChatItem::Tool>(&value.kind);
  if (!tool || !tool->image || tool->image->isEmpty()) return {};
  // Keyed by the bytes rather than the item's id: ids are unique only within one session,
  // and two chats side by side must not show each other's pictures.
  const qint64 key = qint64(qHashBits(tool->image->constData(), size_t(tool->image->size()), 0x5eed) >> 1);
  return ChatImage::source(key, *tool->image);
}

QVariantList ChatRowLogic::itemList(const QVariant& items) const {
  QVariantList out;
  for (const ChatItem& item : itemsOf(items)) out.append(QVariant::fromValue(item));
  return out;
}

QVariantMap ChatRowLogic::runHeader(const QVariant& items) const {
  const QList<ChatItem> run = itemsOf(items);
  const QList<StepsRow::Step> steps = StepsRow::steps(run);
  const StepsRow::Status status = StepsRow::status(steps);
  const std::optional<QString> detail = StepsRow::lastDetail(steps);
  return {{QStringLiteral("status"), statusName(status)},
          {QStringLiteral("symbol"), StepsRow::statusSymbol(status)},
          {QStringLiteral("summary"), StepsRow::summaryText(steps)},
          {QStringLiteral("detail"), detail ? QVariant(*detail) : QVariant()},
          {QStringLiteral("diff"), StepsRow::joinedDiff(run)}};
}

QList<ChatItem> ChatRowLogic::itemsOf(const QVariant& items) {
  if (items.metaType() == QMetaType::fromType<QList<ChatItem>>()) return items.value<QList<ChatItem>>();
  QList<ChatItem> out;
  for (const QVariant& v : items.toList())
    if (v.metaType() == QMetaType::fromType<ChatItem>()) out.append(v.value<ChatItem>());
  return out;
}

}  // namespace vl::app

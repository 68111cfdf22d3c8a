// What the chat rows work out in C++ for their views: a user message split at its
// attached-files list, the address of a tool step's picture, and the header of a run of
// tool steps. The views hand over ChatItem values as the session's list model gives them:
// one item, or a run's items as a list (of items, or of variants each holding one).
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "sessions/ChatItem.h"

class QJSEngine;
class QQmlEngine;

namespace vl::app {

class ChatRowLogic : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  // The singleton of `engine`; it puts the tool pictures' provider on the engine when the
  // engine has none yet, so that every view with rows can show them. (Not default
  // constructible: QML would then use the constructor and skip create.)
  explicit ChatRowLogic(QQmlEngine* engine);
  static ChatRowLogic* create(QQmlEngine* engine, QJSEngine*) { return new ChatRowLogic(engine); }

  // {text, names}: the message before its attached-files list and the files' shown names.
  Q_INVOKABLE QVariantMap splitMessage(const QString& message) const;
  // The picture of a tool item ("image://chatimage/<key>", the same for the same bytes),
  // decoded by the provider once; empty for any other item and for a step without image
  // data.
  Q_INVOKABLE QString imageSource(const QVariant& item) const;
  // The run's items as a list of ChatItem variants, for a view's repeater.
  Q_INVOKABLE QVariantList itemList(const QVariant& items) const;
  // The header of a run: {status: "failed", "running" or "done", symbol, summary, detail
  // (undefined without steps), diff (the joined diffs, empty without any)}.
  Q_INVOKABLE QVariantMap runHeader(const QVariant& items) const;

  // The items of a QList<ChatItem> or of a list of variants holding ChatItem; anything else
  // is left out.
  static QList<ChatItem> itemsOf(const QVariant& items);
};

}  // namespace vl::app

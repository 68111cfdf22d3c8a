// "Hidden items": the projects and chats hidden on one server's page, read afresh from the
// store whenever it or the server's chat list changes (also when a change comes by sync),
// and the actions that show them again. Each action reads the server's record again and
// saves it; the sheet stays open.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace vl::app {

class HostLink;
class HostStore;

class HiddenSheet : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(HiddenSheetController)
  QML_UNCREATABLE("made by the host page for its server")
  Q_PROPERTY(bool nothingHidden READ nothingHidden NOTIFY changed)
  // Rows in stored order, as maps of "key" (the path or chat id) and "label".
  Q_PROPERTY(QVariantList projects READ projectRows NOTIFY changed)
  Q_PROPERTY(QVariantList chats READ chatRows NOTIFY changed)

 public:
  struct Row {
    QString key;
    QString label;
    bool operator==(const Row&) const = default;
  };

  // The label of a hidden chat whose id the server's list does not hold.
  static constexpr const char* kChatGone = "A chat no longer on this server";

  HiddenSheet(std::shared_ptr<HostLink> link, HostStore& store, QObject* parent = nullptr);

  bool nothingHidden() const;
  // Labelled by the folder's last component.
  QList<Row> projectList() const;
  // Labelled by the chat's shown title in the server's list, else kChatGone.
  QList<Row> chatList() const;
  QVariantList projectRows() const;
  QVariantList chatRows() const;

  // "Show everything again": no hidden chats or projects, and no pins either.
  Q_INVOKABLE void showEverything();
  // "Show" on a row: every entry equal to its path or id goes.
  Q_INVOKABLE void showProject(const QString& path);
  Q_INVOKABLE void showChat(const QString& id);

 signals:
  void changed();

 private:
  std::shared_ptr<HostLink> link_;
  HostStore& store_;
};

}  // namespace vl::app

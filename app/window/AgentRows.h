// The running agents of one server, shown under its row in the sidebar: one row per chat
// whose agent the host agent supervises now, those that need the user first, then those at
// work, then the rest. A list model whose rows keep their identity (the chat's id) across
// the poll's fresh lists, so a list replaced every few seconds moves, changes or drops
// only the rows that differ and a click on a row that stays is never lost.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include "link/ChatRecords.h"
#include "link/HostLink.h"
#include "sessions/SessionTarget.h"

namespace vl::app {

class RootController;

class AgentRows : public QAbstractListModel {
  Q_OBJECT

 public:
  using Open = std::function<void(const ChatInfo&)>;

  // What one row shows.
  struct Row {
    QString id;
    QString title;   // the chat's name when present and not empty, else its title
    QString label;   // statusLabel()
    QString detail;  // the label, " · " and the folder's own name
    QString mark;    // "working", "waiting" or "done"
    QString accessibleName;
    bool current = false;
    bool operator==(const Row&) const = default;
  };

  enum Role {
    chatIDRole = Qt::UserRole + 1,
    titleRole,
    labelRole,
    detailRole,
    markRole,
    accessibleNameRole,
    currentRole,
  };

  // `current` is the window's shown target (RootController::target()).
  AgentRows(std::shared_ptr<HostLink> link, const RootController& window, Open open, QObject* parent = nullptr);

  // The chats with a status other than "exited", in the given order, then stably by
  // status: "waiting", "working", every other value.
  static QList<ChatInfo> running(const QList<ChatInfo>& chats);
  // "Working", "Needs you", or "Done" for anything else and for none.
  static QString statusLabel(const std::optional<QString>& status);
  // One chat's row; it is current when `current` resumes exactly that chat.
  static Row row(const ChatInfo& chat, const std::optional<SessionTarget>& current);

  const std::shared_ptr<HostLink>& link() const { return link_; }
  // Follows a new link of the same server.
  void setLink(std::shared_ptr<HostLink> link);

  // The chats behind the rows, in the same order.
  const QList<ChatInfo>& chats() const { return chats_; }
  // Each row as a map of "chatID", "title", "label", "detail", "mark", "accessibleName"
  // and "current".
  QVariantList rows() const;
  // Calls `open` with that row's chat; nothing for a row not listed.
  Q_INVOKABLE void open(int row);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  // After the rows changed in any way.
  void rowsChanged();

 private:
  // Brings the model's rows to those of the link's chats and the window's target.
  void update();

  std::shared_ptr<HostLink> link_;
  const RootController& window_;
  Open open_;
  QMetaObject::Connection chatsChanged_;
  QList<ChatInfo> chats_;
  QList<Row> rows_;
};

}  // namespace vl::app

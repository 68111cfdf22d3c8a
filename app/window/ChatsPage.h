// The Chats page of a server's host page: its rows (a list model that grows and shrinks by
// inserting and removing rows, so shown rows keep their delegates), the message search that
// fills the page's `found` after a pause in typing, and the rows' actions. It reads and
// writes the HostDetailView's state and keeps none of its own.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

#include "window/ChatSections.h"

namespace vl::app {

class Clock;
class HostDetailView;
class ViewTask;

// The rows of one chat list, for a ListView. Roles: kind ("placeholder", "header", "chat",
// "more"), text, id, title, time, subtitle, folder, pinned, status, statusLabel.
class ChatRowModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the page whose rows it holds")
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<ChatListRow>& rows() const { return rows_; }
  // The new rows, by removing and inserting only what differs from the old ones between
  // their common beginning and end; rows that stay are never reset.
  void setRows(QList<ChatListRow> rows);

 private:
  QList<ChatListRow> rows_;
};

class ChatsPage : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ChatsPageController)
  QML_UNCREATABLE("made by the host page for its server")
  Q_PROPERTY(vl::app::ChatRowModel* rows READ rowsObject CONSTANT)
  // The number of hidden chat ids saved for the server.
  Q_PROPERTY(int hiddenCount READ hiddenCount NOTIFY hiddenCountChanged)

 public:
  static constexpr int kMoreStep = 25;
  static constexpr std::chrono::milliseconds kSearchPause{600};

  // What the message search asks of the server; the link's own by default.
  struct Searcher {
    std::function<bool()> connected;
    std::function<QCoro::Task<QList<ChatInfo>>(QString)> search;
  };

  ChatsPage(HostDetailView& view, Clock& clock, QObject* parent = nullptr);
  ~ChatsPage() override;

  void setSearcher(Searcher s) { searcher_ = std::move(s); }

  ChatRowModel& rows() { return rows_; }
  ChatRowModel* rowsObject() { return &rows_; }
  int hiddenCount() const { return hiddenCount_; }
  ViewTask& searchTask() const { return *searchTask_; }

  // The more row came into view: 25 more unpinned chats.
  Q_INVOKABLE void showMoreChats();
  // A chat row chosen: opens its chat.
  Q_INVOKABLE void choose(const QString& id);
  // The rows' actions, by chat id.
  Q_INVOKABLE void togglePin(const QString& id);
  Q_INVOKABLE void startRename(const QString& id);
  Q_INVOKABLE void hideChat(const QString& id);
  Q_INVOKABLE void askDelete(const QString& id);
  // The project rows' actions.
  Q_INVOKABLE void hideProject(const QString& path);
  Q_INVOKABLE QString projectDetail(const QString& path, const QString& branch) const;
  Q_INVOKABLE void showHidden();
  Q_INVOKABLE void showAddProject();

 signals:
  void hiddenCountChanged();

 private:
  void recompute();
  // A chat of the page's lists by id (the link's chats, then `found`).
  std::optional<ChatInfo> chatByID(const QString& id) const;

  HostDetailView& view_;
  Clock& clock_;
  Searcher searcher_;
  ChatRowModel rows_;
  int hiddenCount_ = 0;
  ViewTask* searchTask_ = nullptr;
};

}  // namespace vl::app

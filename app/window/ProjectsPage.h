// The Projects page, one project's page and the Agents page of a server's host page: what
// each lists and in which order. It reads the HostDetailView's visible lists and state and
// keeps none of its own; the rows themselves are ProjectRow, ProjectTiles, ChatRow and the
// provider rows.
#pragma once

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "link/ChatRecords.h"
#include "window/ChatsPage.h"

namespace vl::app {

class HostDetailView;

// The visible projects, the one whose folder holds the most recent visible chat first;
// equal ones by folder name in any letter case under the user's locale, then as the server
// listed them.
QList<RepoInfo> projectOrder(const QList<RepoInfo>& projects, const QList<ChatInfo>& chats);

// One row of the Agents page.
struct AgentsRow {
  enum class Kind { provider, busy, message };
  Kind kind = Kind::provider;
  QString text;  // the provider's id, the busy text or the message
  bool operator==(const AgentsRow&) const = default;
};

class ProjectsPage : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ProjectsPageController)
  QML_UNCREATABLE("made by the host page for its server")
  // "Loading", "No projects on this server yet", or empty while projects are listed.
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
  // The project rows in project order: "path", "branch", "dirty".
  Q_PROPERTY(QVariantList projects READ projectRows NOTIFY changed)
  // The number of hidden project paths saved for the server.
  Q_PROPERTY(int hiddenCount READ hiddenCount NOTIFY changed)
  // One project's page: the sections of the chats in exactly that folder.
  Q_PROPERTY(vl::app::ChatRowModel* chatRows READ chatRowsPointer CONSTANT)
  // The Agents page: "kind" ("provider", "busy", "message") and "text"; a provider row
  // also has "name", "state", "control" ("install", "signIn", "ready"), "installEnabled"
  // and "choices" (its "Sign in" menu: "title" and "action").
  Q_PROPERTY(QVariantList agentsRows READ agentsRowValues NOTIFY agentsChanged)

 public:
  ProjectsPage(HostDetailView& view, QObject* parent = nullptr);

  QString placeholder() const;
  QList<RepoInfo> projects() const;
  QVariantList projectRows() const;
  int hiddenCount() const;
  ChatRowModel& chatRows() { return chatRows_; }
  ChatRowModel* chatRowsPointer() { return &chatRows_; }
  QList<AgentsRow> agentsRows() const;
  QVariantList agentsRowValues() const;

 signals:
  void changed();
  void agentsChanged();

 private:
  void recomputeChats();

  HostDetailView& view_;
  ChatRowModel chatRows_;
};

}  // namespace vl::app

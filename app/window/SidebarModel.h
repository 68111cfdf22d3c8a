// The main window's left column: the saved servers, in sections when the user gave them
// groups, each with its running agents beneath it, the add and settings buttons, and the
// agent status polling that runs while the column is on screen. The column's QML binds to
// it; the window's state stays in RootController.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "link/ChatRecords.h"
#include "link/HostLink.h"
#include "store/Host.h"
#include "window/AgentRows.h"
#include "window/DeviceApprovals.h"

namespace vl::app {

class CancelFlag;
class Clock;
class HostStore;
class RootController;

// Servers that share a group key, in stored order. The empty name holds the servers
// without a group.
struct ServerGroup {
  QString name;
  QList<Host> hosts;

  bool operator==(const ServerGroup&) const = default;
};

class SidebarModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the window")
  Q_PROPERTY(QString title READ title NOTIFY hostsChanged)
  Q_PROPERTY(bool hasGroups READ hasGroups NOTIFY hostsChanged)
  // The section headers, in order; one empty header without groups.
  Q_PROPERTY(QStringList sections READ sections NOTIFY hostsChanged)
  // Every server's row in the order shown: "header" (its section's header on the first row
  // of a section, else empty), "id", "name", "detail", "editLabel" and "agents" (its AgentRows).
  Q_PROPERTY(QVariantList rows READ rows NOTIFY hostsChanged)
  Q_PROPERTY(bool canAddLocalHost READ canAddLocalHost NOTIFY hostsChanged)
  Q_PROPERTY(QString thisComputer READ thisComputerLabel CONSTANT)
  // The banners of the access requests at the column's foot.
  Q_PROPERTY(vl::app::DeviceApprovals* approvals READ approvalsPointer CONSTANT)
  // The column is on screen: the agent status polling runs.
  Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)

 public:
  static constexpr std::chrono::milliseconds kPollWait{15000};
  static constexpr int32_t kPollTimeoutMs = 45000;
  static constexpr const char* kPollArguments = "chats list -limit 150";

  // Runs for each link the column starts to show.
  using Prepare = std::function<void(HostLink&)>;

  // `window` and `store` outlive the model; `clock` times the polling.
  SidebarModel(RootController& window, HostStore& store, Clock& clock, Prepare prepare = {},
               QObject* parent = nullptr);
  ~SidebarModel() override;

  // ---- the list
  // A group text without the spaces and tabs at its ends; empty when absent or blank.
  static QString groupKey(const std::optional<QString>& group);
  static bool hasGroups(const QList<Host>& hosts);
  static QList<ServerGroup> serverGroups(const QList<Host>& hosts);
  // Whether group a sorts before b: the empty name last, else by the user's language,
  // ignoring case.
  static bool groupOrder(const QString& a, const QString& b);
  // The line under a server's name.
  static QString detail(const Host& host);

  QString title() const;
  bool hasGroups() const;
  QStringList sections() const;
  QVariantList rows() const;
  bool canAddLocalHost() const;
  static QString thisComputerLabel();
  // The running agents shown under a server's row; null for a server not listed.
  AgentRows* agentRows(const QUuid& id) const { return agents_.value(id); }

  DeviceApprovals& approvals() { return *approvals_; }
  DeviceApprovals* approvalsPointer() const { return approvals_; }

  // ---- the column's actions
  // Stores This Computer and selects it.
  Q_INVOKABLE void addThisMac();
  // Selects the server and shows the chat, in one step.
  void openAgentChat(const Host& host, const ChatInfo& chat);

  // ---- agent status polling
  bool onScreen() const { return cancel_ != nullptr; }
  void setOnScreen(bool on);
  // Until `cancel` is set: a refresh of every idle link, then every kPollWait after the end
  // of a pass the chat list of every connected server, one server at a time.
  QCoro::Task<void> pollAgentStatus(std::shared_ptr<CancelFlag> cancel);
  // One pass of the polling: hands each connected server's fresh chat list to its link.
  QCoro::Task<void> pollPass();

 signals:
  void hostsChanged();
  void onScreenChanged();

 private:
  // Every listed server's agent rows on the registry's link; `create` also makes links
  // for servers that have none.
  void syncLinks(bool create);
  // The groups shown: one unnamed group of all servers when none has a group.
  QList<ServerGroup> shownGroups() const;

  RootController& window_;
  HostStore& store_;
  Clock& clock_;
  Prepare prepare_;
  QHash<QUuid, AgentRows*> agents_;
  std::shared_ptr<CancelFlag> cancel_;
  DeviceApprovals* approvals_;
};

}  // namespace vl::app

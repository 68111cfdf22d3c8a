#include "window/SidebarModel.h"
#include "bridge/Blank.h"

#include <QCollator>
#include <QLocale>
#include <QQmlEngine>
#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <utility>

#include "bridge/Wording.h"
#include "link/CancelFlag.h"
#include "link/HelperRunner.h"
#include "link/InfoRecords.h"
#include "sessions/SessionTarget.h"
#include "store/Clock.h"
#include "store/HostStore.h"
#include "store/Json.h"
#include "window/DeviceApprovals.h"
#include "window/RootController.h"
#include "window/WelcomeView.h"

namespace vl::app {

namespace {

// Spaces and tabs, not line breaks.

QCollator groupCollator() {
  QCollator c{QLocale()};
  c.setCaseSensitivity(Qt::CaseInsensitive);
  return c;
}

bool ordered(const QCollator& collator, const QString& a, const QString& b) {
  if (a.isEmpty() != b.isEmpty()) return !a.isEmpty();
  return collator.compare(a, b) < 0;
}

}  // namespace

// ---- the column

SidebarModel::SidebarModel(RootController& window, HostStore& store, Clock& clock, Prepare prepare, QObject* parent)
    : QObject(parent),
      window_(window),
      store_(store),
      clock_(clock),
      prepare_(std::move(prepare)),
      approvals_(new DeviceApprovals(window, store, this)) {
  QQmlEngine::setObjectOwnership(approvals_, QQmlEngine::CppOwnership);
  QObject::connect(&store_, &HostStore::hostsChanged, this, [this] {
    syncLinks(true);
    emit hostsChanged();
  });
  // Saving a server makes a new link for it, also when its record did not change.
  QObject::connect(&window_, &RootController::hostPageChanged, this, [this] { syncLinks(false); });
  syncLinks(true);
}

SidebarModel::~SidebarModel() {
  // A poll waiting for its next pass ends.
  if (cancel_) cancel_->cancel();
}

void SidebarModel::syncLinks(bool create) {
  SessionRegistry& registry = window_.registry();
  QHash<QUuid, AgentRows*> kept;
  for (const Host& h : store_.hosts()) {
    AgentRows* rows = agents_.take(h.id);
    std::shared_ptr<HostLink> link;
    if (create) link = registry.link(h, store_);
    else link = registry.links().value(h.id);
    if (!link && !rows) link = registry.link(h, store_);
    if (link && prepare_ && (!rows || rows->link() != link)) prepare_(*link);
    if (!rows) {
      const QUuid id = h.id;
      rows = new AgentRows(link, window_, [this, id](const ChatInfo& chat) {
        if (const std::optional<Host> host = store_.host(id)) openAgentChat(*host, chat);
      }, this);
      QQmlEngine::setObjectOwnership(rows, QQmlEngine::CppOwnership);
    } else if (link) {
      rows->setLink(std::move(link));
    }
    kept.insert(h.id, rows);
  }
  // Servers no longer saved.
  qDeleteAll(agents_);
  agents_ = std::move(kept);
}

QString SidebarModel::groupKey(const std::optional<QString>& group) {
  if (!group) return QString();
  const QString& g = *group;
  qsizetype start = 0;
  qsizetype end = g.size();
  while (start < end && isTabOrSpace(g.at(start))) ++start;
  while (end > start && isTabOrSpace(g.at(end - 1))) --end;
  return g.mid(start, end - start);
}

bool SidebarModel::hasGroups(const QList<Host>& hosts) {
  return std::any_of(hosts.begin(), hosts.end(), [](const Host& h) { return !groupKey(h.group).isEmpty(); });
}

bool SidebarModel::groupOrder(const QString& a, const QString& b) { return ordered(groupCollator(), a, b); }

QList<ServerGroup> SidebarModel::serverGroups(const QList<Host>& hosts) {
  QList<ServerGroup> groups;
  QHash<QString, qsizetype> at;
  for (const Host& h : hosts) {
    const QString key = groupKey(h.group);
    auto found = at.constFind(key);
    if (found == at.constEnd()) {
      found = at.insert(key, groups.size());
      groups.push_back(ServerGroup{key, {}});
    }
    groups[*found].hosts.push_back(h);
  }
  // groupOrder with one collator for the whole sort: one per comparison is slow for many groups.
  const QCollator collator = groupCollator();
  std::stable_sort(groups.begin(), groups.end(),
                   [&](const ServerGroup& a, const ServerGroup& b) { return ordered(collator, a.name, b.name); });
  return groups;
}

QString SidebarModel::detail(const Host& host) {
  if (host.local == true) return QStringLiteral("Right here, no server");
  return host.user + QLatin1Char('@') + host.hostname;
}

QString SidebarModel::title() const { return store_.hosts().isEmpty() ? QString() : QStringLiteral("Servers"); }

bool SidebarModel::hasGroups() const { return hasGroups(store_.hosts()); }

QList<ServerGroup> SidebarModel::shownGroups() const {
  const QList<Host>& hosts = store_.hosts();
  return hasGroups(hosts) ? serverGroups(hosts) : QList<ServerGroup>{{QString(), hosts}};
}

QStringList SidebarModel::sections() const {
  QStringList out;
  const bool headed = hasGroups();
  for (const ServerGroup& g : shownGroups()) out << (!headed ? QString() : g.name.isEmpty() ? QStringLiteral("Other") : g.name);
  return out;
}

QVariantList SidebarModel::rows() const {
  QVariantList out;
  const QList<ServerGroup> groups = shownGroups();
  const QStringList headers = sections();
  for (qsizetype i = 0; i < groups.size(); ++i) {
    for (qsizetype j = 0; j < groups[i].hosts.size(); ++j) {
      const Host& h = groups[i].hosts[j];
      const QString name = h.displayName();
      QVariantMap row;
      row[QStringLiteral("header")] = j == 0 ? headers.value(i) : QString();
      row[QStringLiteral("id")] = uuidText(h.id);
      row[QStringLiteral("name")] = name;
      row[QStringLiteral("detail")] = detail(h);
      row[QStringLiteral("editLabel")] = QStringLiteral("Edit ") + name;
      row[QStringLiteral("agents")] = QVariant::fromValue<QObject*>(agents_.value(h.id));
      out << row;
    }
  }
  return out;
}

bool SidebarModel::canAddLocalHost() const { return store_.canAddLocalHost(); }

QString SidebarModel::thisComputerLabel() { return wording(Wording::thisComputer); }

void SidebarModel::addThisMac() { window_.addFromWelcome(WelcomeView::thisComputer()); }

void SidebarModel::openAgentChat(const Host& host, const ChatInfo& chat) {
  window_.setHostSelection(host.id);
  window_.setTarget(SessionTarget(host, chat));
}

// ---- agent status polling

void SidebarModel::setOnScreen(bool on) {
  if (on == onScreen()) return;
  if (on) {
    cancel_ = std::make_shared<CancelFlag>();
    // Runs beside the column; it ends after the pass under way once cancelled.
    pollAgentStatus(cancel_);
  } else {
    cancel_->cancel();
    cancel_.reset();
  }
  emit onScreenChanged();
}

QCoro::Task<void> SidebarModel::pollAgentStatus(std::shared_ptr<CancelFlag> cancel) {
  QPointer<SidebarModel> self(this);
  Clock& clock = clock_;  // outlives the model
  // Only idle links: one held by a failure or a question to the user waits for the user.
  for (const Host& h : store_.hosts()) {
    const std::shared_ptr<HostLink> link = window_.registry().link(h, store_);
    if (link->state().kind() != HostLinkState::Kind::idle) continue;
    [](QPointer<HostLink> l) -> QCoro::Task<void> {
      if (l) co_await l->refresh();
    }(link.get());
  }
  while (!cancel->cancelled()) {
    co_await CancellableWait(clock, kPollWait, self.data(), cancel);
    if (!self) co_return;
    co_await self->pollPass();
    if (!self) co_return;
  }
}

QCoro::Task<void> SidebarModel::pollPass() {
  QPointer<SidebarModel> self(this);
  const QList<Host> hosts = store_.hosts();
  for (const Host& h : hosts) {
    if (!self) co_return;
    QPointer<HostLink> link;
    HostLink::Connection conn;
    {
      const std::shared_ptr<HostLink> held = window_.registry().link(h, store_);
      if (held->state().kind() != HostLinkState::Kind::connected || held->scanning() || !held->currentConnection())
        continue;
      link = held.get();
      conn = held->currentConnection();
    }
    std::optional<HelperChats> reply;
    try {
      reply = co_await HostLink::runHelper<HelperChats>(std::move(conn), QString::fromLatin1(kPollArguments),
                                                        std::nullopt, kPollTimeoutMs);
    } catch (...) {
      // Tried again in the next pass; the link keeps what it shows.
    }
    // A server removed meanwhile, or given a new link, takes nothing of this reply.
    if (!self || !link || !reply || self->window_.registry().links().value(h.id).get() != link.data()) continue;
    link->healthWatch().noteAgentStatus(reply->chats);
    link->setChats(reply->chats);
  }
  if (self) self->syncLinks(false);
}

}  // namespace vl::app

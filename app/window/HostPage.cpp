#include "window/HostPage.h"

#include <QPointer>
#include <QVariantMap>

#include <QCoro/QCoroTask>

namespace vl::app {

HostPage::HostPage(std::shared_ptr<HostLink> link, Select select, QObject* parent)
    : QObject(parent), link_(std::move(link)), select_(std::move(select)) {
  for (auto signal : {&HostLink::stateChanged, &HostLink::reposChanged, &HostLink::chatsChanged})
    QObject::connect(link_.get(), signal, this, &HostPage::changed);
}

HostPage::~HostPage() = default;

SessionTarget HostPage::serverShell(const QUuid& hostID) {
  SessionTarget t;
  t.hostID = hostID;
  t.name = QStringLiteral("vl");
  t.title = QStringLiteral("Shell");
  return t;
}

QString HostPage::name() const { return link_->host.displayName(); }

QString HostPage::stateName() const {
  switch (link_->state().kind()) {
    case HostLinkState::Kind::confirmHostKey: return QStringLiteral("confirmHostKey");
    case HostLinkState::Kind::hostKeyChanged: return QStringLiteral("hostKeyChanged");
    case HostLinkState::Kind::signInRefused: return QStringLiteral("signInRefused");
    case HostLinkState::Kind::failed: return QStringLiteral("failed");
    case HostLinkState::Kind::idle: return QStringLiteral("idle");
    case HostLinkState::Kind::connecting: return QStringLiteral("connecting");
    case HostLinkState::Kind::connected: return QStringLiteral("connected");
  }
  return QStringLiteral("idle");
}

QString HostPage::stateText() const {
  switch (link_->state().kind()) {
    case HostLinkState::Kind::confirmHostKey: return QStringLiteral("First connection");
    case HostLinkState::Kind::hostKeyChanged: return QStringLiteral("Host identity changed");
    case HostLinkState::Kind::signInRefused: return QStringLiteral("Sign-in refused");
    case HostLinkState::Kind::failed: return QStringLiteral("Could not connect");
    case HostLinkState::Kind::idle: return QStringLiteral("Not connected");
    case HostLinkState::Kind::connecting: return QStringLiteral("Connecting");
    case HostLinkState::Kind::connected: return QStringLiteral("Connected");
  }
  return {};
}

QString HostPage::keyText() const {
  const auto& key = link_->state().hostKey();
  if (!key) return {};
  return key->type + QLatin1Char('\n') + key->fingerprint;
}

QString HostPage::message() const { return link_->state().message(); }

QList<SessionTarget> HostPage::targets() const {
  QList<SessionTarget> all{serverShell(link_->host.id)};
  for (const RepoInfo& r : link_->repos()) all << SessionTarget(link_->host.id, r);
  for (const ChatInfo& c : link_->chats()) all << SessionTarget(link_->host.id, c);
  return all;
}

QVariantList HostPage::rows() const {
  QVariantList out;
  for (const SessionTarget& t : targets()) {
    QVariantMap row;
    row[QStringLiteral("title")] = t.title;
    row[QStringLiteral("detail")] = t.path.value_or(QString());
    row[QStringLiteral("kind")] = t.chat ? QStringLiteral("chat") : t.shellOnly ? QStringLiteral("project") : QStringLiteral("shell");
    out << row;
  }
  return out;
}

void HostPage::shown() { refresh(); }

void HostPage::choose(int row) {
  const QList<SessionTarget> all = targets();
  if (row < 0 || row >= all.size()) return;
  if (select_) select_(all[row]);
}

void HostPage::trust() {
  const auto& key = link_->state().hostKey();
  if (link_->state().kind() != HostLinkState::Kind::confirmHostKey || !key) return;
  link_->trustHostKey(*key);
}

void HostPage::tryAgain() { refresh(); }

void HostPage::selectionChanged(const std::optional<SessionTarget>& now) {
  if (now && now->chat && now->hostID == link_->host.id) link_->watching = now->resume;
  else link_->watching.reset();
}

void HostPage::refresh() {
  [](QPointer<HostPage> self, std::shared_ptr<HostLink> link) -> QCoro::Task<void> {
    if (self) co_await link->refresh();
  }(QPointer<HostPage>(this), link_);
}

}  // namespace vl::app

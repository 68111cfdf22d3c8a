#include "window/RootController.h"

#include <QDBusConnection>
#include <QFontMetricsF>
#include <QQmlEngine>
#include <QVariantMap>

#include <cmath>

#include "bridge/SSHConnection.h"
#include "editor/HostEditor.h"
#include "lock/AppLock.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/TerminalSessionModel.h"
#include "settings/SettingsView.h"
#include "store/Clock.h"
#include "store/DeviceKey.h"
#include "store/DeviceLabel.h"
#include "store/HostStore.h"
#include "store/Json.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "terminal/TerminalViewSurface.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"
#include "window/SessionPage.h"
#include "window/SidebarModel.h"

namespace vl::app {

namespace {

// Pages are QObjects the controller owns; QML only shows them.
template <class T>
T* shown(T* object) {
  if (object) QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
  return object;
}

}  // namespace

namespace {
// The terminal view's margins inside the session page (6 points each side), a scroll bar's
// width and a little slack.
constexpr double kTerminalChrome = 24;
constexpr int kTerminalColumns = 80;
}  // namespace

double RootController::terminalRoomFor(const QString& font) {
  const QFontMetricsF fm(TerminalViewSurface::fontFor(font, TerminalViewSurface::kDefaultFontSize));
  return kTerminalColumns * std::ceil(fm.horizontalAdvance(QLatin1Char('M'))) + kTerminalChrome;
}

RootController::RootController(HostStore& store, UserSettings& settings, AppLock* lock, Options options,
                               QObject* parent)
    : QObject(parent), store_(store), settings_(settings), lock_(lock), options_(std::move(options)) {
  terminalRoom_ = terminalRoomFor(settings_.terminalFont());
  QObject::connect(&store_, &HostStore::hostsChanged, this, [this] {
    emit hostsChanged();
    emit layoutChanged();
    emit columnsChanged();
    // A server removed (or changed) by other means: its pages follow, no state changes.
    const bool hostGone = hostPage_ && !(hostSelection_ && hostOf(*hostSelection_));
    if (hostGone || (!hostPage_ && hostSelection_ && hostOf(*hostSelection_))) rebuildHostPage();
    rebuildPages();
  });
}

RootController::~RootController() {
  // The pages hold models of the registry: they go first.
  delete mainPage_;
  delete besidePage_;
  delete hostPage_;
  delete editor_;
  delete settingsView_;
}

SessionRegistry& RootController::registry() {
  if (!registry_) {
    SessionModelFactory factory = options_.factory.value_or(
        SessionModelFactory{&AgentSessionModel::forRegistry,
                            TerminalSessionModel::forRegistry([] { return std::make_unique<TerminalViewSurface>(); })});
    registry_ = std::make_unique<SessionRegistry>(std::move(factory), options_.linkOptions);
  }
  return *registry_;
}

void RootController::closeConnections() {
  if (!registry_) return;
  for (const SessionRegistry::Link& link : registry_->links()) link->dropConnection();
}

std::optional<Host> RootController::hostOf(const QUuid& id) const { return store_.host(id); }

// ---- state changes and their reactions

void RootController::setHostSelection(std::optional<QUuid> v) {
  if (v == hostSelection_) return;
  hostSelection_ = v;
  // a server picked in the folded sidebar: its page, no longer under the sidebar
  if (v && sidebarOver_) {
    sidebarOver_ = false;
    emit columnsChanged();
  }
  emit hostSelectionChanged();
  emit layoutChanged();
  emit columnsChanged();
  selectionChanged(v);
}

void RootController::selectionChanged(const std::optional<QUuid>& now) {
  settings_.setLastHostID(now ? uuidText(*now) : QString());
  rebuildHostPage();
  if (target_ && (!now || target_->hostID != *now)) setTarget(std::nullopt);
}

void RootController::setTarget(std::optional<SessionTarget> v) {
  const bool same = v.has_value() == target_.has_value() && (!v || *v == *target_);
  if (same) return;
  target_ = std::move(v);
  emit targetKeyChanged();
  targetChanged(target_);
}

void RootController::targetChanged(const std::optional<SessionTarget>& now) {
  if (now && !open_.contains(*now)) {
    open_ << *now;
    emit openChanged();
  }
  if (hostPage_) hostPage_->selectionChanged(now);
  rebuildPages();
}

void RootController::setBeside(std::optional<SessionTarget> v) {
  const bool same = v.has_value() == beside_.has_value() && (!v || *v == *beside_);
  if (same) return;
  beside_ = std::move(v);
  emit besideChanged();
  rebuildPages();
  if (mainPage_) mainPage_->besideChanged();
}

void RootController::setEditing(std::optional<Host> v) {
  editing_ = std::move(v);
  if (editor_) editor_->deleteLater();
  editor_ = nullptr;
  if (editing_) {
    editor_ = shown(new HostEditor(
        *editing_, jumpChoices(*editing_), [this](const Host& h) { saveServer(h); },
        [this](const Host& h) { removeServer(h); }, this));
    QObject::connect(editor_, &HostEditor::closed, this, [this] { setEditing(std::nullopt); }, Qt::QueuedConnection);
  }
  emit editingChanged();
}

void RootController::setApproving(std::optional<QString> id) {
  if (id == approving_) return;
  approving_ = std::move(id);
  emit approvingChanged();
}

void RootController::setApprovalProblem(const QString& id, std::optional<QString> text) {
  const auto found = approvalProblem_.constFind(id);
  if (text ? (found != approvalProblem_.constEnd() && *found == *text) : found == approvalProblem_.constEnd()) return;
  if (text) approvalProblem_.insert(id, *text);
  else approvalProblem_.remove(id);
  emit approvalProblemChanged();
}

OwnerCheck& RootController::owner() const { return options_.ownerCheck ? *options_.ownerCheck : ownerCheck(); }

void RootController::setShowSettings(bool on) {
  if (on == showSettings_) return;
  showSettings_ = on;
  if (settingsView_) settingsView_->deleteLater();
  settingsView_ = nullptr;
  if (on) {
    settingsView_ = options_.settingsView
                        ? options_.settingsView(this)
                        : new SettingsView(settings_, store_, ownerCheck(), QDBusConnection::sessionBus(), this);
    shown(settingsView_);
    QObject::connect(settingsView_, &SettingsView::closed, this, [this] { setShowSettings(false); },
                     Qt::QueuedConnection);
  }
  emit showSettingsChanged();
}

void RootController::setWindowWidth(double w) {
  const bool wasCompact = compact();
  const bool wasFolded = sidebarFolded();
  windowWidth_ = w;
  if (wasFolded != sidebarFolded()) {
    // the sidebar over the columns goes with the fold; a column keeps its choice
    sidebarOver_ = false;
    emit columnsChanged();
  }
  if (wasCompact == compact()) return;
  // a kept main page offers the split view only in a regular window
  if (mainPage_) mainPage_->setCompact(compact());
  emit sizeClassChanged();
  emit layoutChanged();
  rebuildPages();
}

// Asked for in a folded window, the sidebar comes over the columns at once, and is a
// column again once the window is wide enough; put away, it is neither.
void RootController::setSidebarShown(bool on) {
  const Columns c = on ? Columns::all : Columns::contentAndDetail;
  const bool over = on && sidebarFolded();
  if (c == columns_ && over == sidebarOver_) return;
  columns_ = c;
  sidebarOver_ = over;
  emit columnsChanged();
}

// ---- what the window shows

bool RootController::welcomeFillsWindow() const { return store_.hosts().isEmpty() && !compact(); }

QString RootController::serverColumn() const {
  if (hostSelection_ && hostOf(*hostSelection_)) return QStringLiteral("host");
  if (!store_.hosts().isEmpty()) return QStringLiteral("pick");
  return QStringLiteral("welcome");
}

QList<SessionTarget> RootController::others() const {
  QList<SessionTarget> out;
  if (!target_) return out;
  for (const SessionTarget& t : open_)
    if (!(t == *target_) && t.hostID == target_->hostID) out << t;
  return out;
}

bool RootController::showsBeside() const {
  return beside_ && !(target_ && *beside_ == *target_) && !compact() && hostOf(beside_->hostID).has_value();
}

QList<Host> RootController::jumpChoices(const Host& edited) const {
  QList<Host> out;
  for (const Host& h : store_.hosts())
    if (h.id != edited.id && !h.jumpHostID && h.local != true) out << h;
  return out;
}

void RootController::rebuildHostPage() {
  const std::optional<Host> host = hostSelection_ ? hostOf(*hostSelection_) : std::nullopt;
  if (hostPage_ && host && hostPage_->link()->host().id == host->id) return;
  if (hostPage_) {
    // The page goes later; its server's chats are off screen now.
    hostPage_->selectionChanged(std::nullopt);
    hostPage_->deleteLater();
  }
  hostPage_ = nullptr;
  if (host) {
    const SessionRegistry::Link link = registry().link(*host, store_);
    if (options_.pageLink) options_.pageLink(*link);
    HostDetailView::Selection selection{[this] { return target_; },
                                        [this](std::optional<SessionTarget> t) { setTarget(std::move(t)); }};
    HostDetailView::Environment env{
        store_, settings_, options_.scenePhase ? *options_.scenePhase : ScenePhase::application(),
        options_.linkOptions.clock ? *options_.linkOptions.clock : systemClock(), owner()};
    hostPage_ = shown(new HostDetailView(link, std::move(selection), env, this));
    QObject::connect(hostPage_, &HostDetailView::editServerRequested, this,
                     [this, id = host->id] { editServer(uuidText(id)); });
    hostPage_->selectionChanged(target_);
  }
  emit hostPageChanged();
}

void RootController::showAgentSetup(const QUuid& hostID) {
  if (hostPage_ && hostPage_->link()->host().id == hostID) hostPage_->showPage(HostDetailView::Page::agents());
}

void RootController::rebuildPages() {
  const std::optional<Host> mainHost = target_ ? hostOf(target_->hostID) : std::nullopt;
  const bool keepMain = mainPage_ && mainHost && mainPage_->key() == target_->id();
  const bool wantBeside = showsBeside();
  const bool keepBeside = besidePage_ && wantBeside && besidePage_->key() == beside_->id();
  if (keepMain && keepBeside == (besidePage_ != nullptr) && wantBeside == (besidePage_ != nullptr)) return;
  if (!keepMain) {
    if (mainPage_) mainPage_->deleteLater();
    mainPage_ = nullptr;
    if (mainHost) {
      SessionPage::Actions a;
      a.setBeside = [this](std::optional<SessionTarget> t) { setBeside(std::move(t)); };
      a.hasBeside = [this] { return beside_.has_value(); };
      a.setUpAgent = [this, id = mainHost->id] { showAgentSetup(id); };
      mainPage_ = shown(new SessionPage(*target_, registry().link(*mainHost, store_), registry(), store_, settings_,
                                        others(), false, std::move(a), this));
      mainPage_->setCompact(compact());
    }
  }
  if (!keepBeside) {
    if (besidePage_) besidePage_->deleteLater();
    besidePage_ = nullptr;
    if (wantBeside) {
      SessionPage::Actions a;
      a.closeSecondary = [this] { closeBeside(); };
      a.setUpAgent = [this, id = beside_->hostID] { showAgentSetup(id); };
      besidePage_ = shown(new SessionPage(*beside_, registry().link(*hostOf(beside_->hostID), store_), registry(),
                                          store_, settings_, {}, true, std::move(a), this));
      besidePage_->setCompact(compact());
    }
  }
  emit pagesChanged();
}

// ---- the window's steps

void RootController::appActive() {
  if (!registry_) return;
  const QMap<QString, SessionRegistry::AgentSession> sessions = registry_->agentSessions();
  for (const SessionRegistry::AgentSession& session : sessions)
    if (auto* model = dynamic_cast<AgentSessionModel*>(session.get())) model->resume();
}

void RootController::restoreSelection() {
  if (!hostSelection_ && !store_.hosts().isEmpty()) {
    const QUuid id = QUuid::fromString(settings_.lastHostID());
    if (!id.isNull() && hostOf(id)) setHostSelection(id);
  }
  if (!hostSelection_) setSidebarShown(true);
}

void RootController::loadOwnKeyLine() {
  QString line;
  try {
    const QString publicKey = options_.devicePublicKey ? options_.devicePublicKey() : loadDeviceKey(true).publicKey;
    line = SSHConnection::authorizedKey(publicKey, QStringLiteral("velmora:") + deviceLabel(publicKey));
  } catch (...) {
    // No key, no line: nothing is shown.
    line.clear();
  }
  if (line == ownKeyLine_) return;
  ownKeyLine_ = line;
  emit ownKeyLineChanged();
}

void RootController::removeOpenOf(const QUuid& hostID) {
  const qsizetype before = open_.size();
  open_.removeIf([&](const SessionTarget& t) { return t.hostID == hostID; });
  if (open_.size() != before) emit openChanged();
}

void RootController::saveServer(const Host& host) {
  registry().forgetHost(host.id);
  removeOpenOf(host.id);
  setTarget(std::nullopt);
  const bool wasSelected = hostSelection_ == host.id;
  store_.saveHost(host);
  setHostSelection(host.id);
  // The page of a server that stays selected follows its new record and link.
  if (wasSelected && hostPage_) {
    hostPage_->deleteLater();
    hostPage_ = nullptr;
    rebuildHostPage();
  }
}

void RootController::removeServer(const Host& host) {
  removeOpenOf(host.id);
  registry().forgetHost(host.id);
  if (target_ && target_->hostID == host.id) setTarget(std::nullopt);
  if (hostSelection_ == host.id) setHostSelection(std::nullopt);
  store_.removeHost(host.id);
}

void RootController::addFromWelcome(const Host& host) {
  store_.saveHost(host);
  setHostSelection(host.id);
}

void RootController::addFromWelcome(const QVariant& host) {
  if (host.canConvert<Host>()) addFromWelcome(host.value<Host>());
}

void RootController::closeBeside() { setBeside(std::nullopt); }

void RootController::addServer() { setEditing(Host{}); }

void RootController::editServer(const QString& id) {
  if (const auto h = hostOf(QUuid::fromString(id))) setEditing(*h);
}

void RootController::removeServer(const QString& id) {
  if (const auto h = hostOf(QUuid::fromString(id))) removeServer(*h);
}

// ---- QML's view of the state

QVariantList RootController::hostRows() const {
  QVariantList out;
  for (const Host& h : store_.hosts()) {
    QVariantMap row;
    row[QStringLiteral("id")] = uuidText(h.id);
    row[QStringLiteral("name")] = h.displayName();
    row[QStringLiteral("detail")] = h.local == true ? QString() : h.user + QLatin1Char('@') + h.hostname;
    out << row;
  }
  return out;
}

QString RootController::hostSelectionText() const { return hostSelection_ ? uuidText(*hostSelection_) : QString(); }

void RootController::selectHost(const QString& id) {
  const QUuid u = QUuid::fromString(id);
  setHostSelection(u.isNull() ? std::nullopt : std::optional<QUuid>(u));
}

QStringList RootController::openKeys() const {
  QStringList out;
  for (const SessionTarget& t : open_) out << t.id();
  return out;
}

QVariantMap RootController::approvalProblemMap() const {
  QVariantMap out;
  for (auto it = approvalProblem_.constBegin(); it != approvalProblem_.constEnd(); ++it) out.insert(it.key(), it.value());
  return out;
}



SidebarModel& RootController::sidebar() {
  if (!sidebar_) {
    Clock& clock = options_.linkOptions.clock ? *options_.linkOptions.clock : systemClock();
    sidebar_ = std::make_unique<SidebarModel>(*this, store_, clock, options_.pageLink);
    QQmlEngine::setObjectOwnership(sidebar_.get(), QQmlEngine::CppOwnership);
  }
  return *sidebar_;
}


}  // namespace vl::app

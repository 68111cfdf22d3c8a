/*
 * Computes what the home page and the top of a project's page display, partly as HostDetailView
 * methods that pick the chat to continue and sum up the chats. Values are worked out at each read
 * from the host page and its link, and a single changed signal makes QML read them all again. The
 * one piece of running state is the badge's task, keyed by the connection and hidden on leaving
 * home. Actions come back as strings and are handed to the host page, which does the navigating.
 */
#include "window/HomePage.h"

#include <QPointer>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include "link/Attention.h"
#include "link/ProviderPack.h"
#include "window/HostDetailView.h"
#include "window/HostTargets.h"
#include "window/ViewTask.h"

namespace vl::app {

// From sessions/ChatGroups.h, whose chat-group namespace shares the host page's name.
QDateTime chatMoment(int64_t updated);
QString relativeTime(const QDateTime& point, const Clock& clock);

// ---- the host page's values

bool HostDetailView::providersReady() const {
  // Until the server's info arrives nothing is known about its agents, so they count as ready and
  // no setup card appears. After that one ready agent is enough.
  if (!link_->hostInfo()) return true;
  for (const ProviderPack& pack : ProviderPack::all())
    if (link_->agentSetup(pack.id) == AgentSetup::ready) return true;
  return false;
}

// The last opened chat wins while it is visible, otherwise the first visible one. With chats a, b,
// c and last chat b this gives b; once b is hidden it gives a. Without visible chats there is no
// value, and the continue card goes.
std::optional<ChatInfo> HostDetailView::continueChat() const {
  for (const ChatInfo& c : visibleChats_)
    if (c.id == lastChatID_) return c;
  if (visibleChats_.isEmpty()) return std::nullopt;
  return visibleChats_.first();
}

HostDetailView::ChatsSummary HostDetailView::chatsSummary() const {
  int waiting = 0;
  int working = 0;
  for (const ChatInfo& c : visibleChats_) {
    if (c.status == QStringLiteral("waiting")) ++waiting;
    else if (c.status == QStringLiteral("working")) ++working;
  }
  // A waiting chat outranks working ones: 2 waiting and 5 working read "2 need your OK", 0 and 5
  // read "5 working". The plain count of saved chats comes only when neither status occurs. One
  // waiting chat has its own branch for the singular verb.
  if (waiting == 1) return {QStringLiteral("1 needs your OK"), QStringLiteral("orange")};
  if (waiting > 1) return {QStringLiteral("%1 need your OK").arg(waiting), QStringLiteral("orange")};
  if (working >= 1) return {QStringLiteral("%1 working").arg(working), QStringLiteral("accent")};
  if (!visibleChats_.isEmpty()) return {QStringLiteral("%1 saved").arg(visibleChats_.size()), std::nullopt};
  // An empty list during a scan may still fill, so it reads "Loading" until the scan is over.
  return {link_->scanning() ? QStringLiteral("Loading") : QStringLiteral("None yet"), std::nullopt};
}

HomePage* HostDetailView::homePointer() const { return home_; }

// ---- the home page

namespace {

QVariantMap tileRow(const HomePage::Tile& t) {
  return {{QStringLiteral("symbol"), t.symbol},       {QStringLiteral("dot"), t.dot.value_or(QString())},
          {QStringLiteral("square"), t.square},       {QStringLiteral("title"), t.title},
          {QStringLiteral("subtitle"), t.subtitle},   {QStringLiteral("enabled"), t.enabled},
          {QStringLiteral("action"), t.action}};
}

// Null when the path is hidden or not among the server's projects. That answer decides both
// whether a project's page has a terminal tile and whether its action does anything.
const RepoInfo* visibleProject(const HostDetailView& view, const QString& path) {
  for (const RepoInfo& r : view.visibleProjects())
    if (r.path == path) return &r;
  return nullptr;
}

}  // namespace

// Runs inside the host page's constructor, so it reads only the link from the view and otherwise
// just connects. Each signal listed here can alter at least one property; a new property that
// depends on something else needs its signal added, or QML keeps the old value.
HomePage::HomePage(HostDetailView& view) : QObject(&view), view_(view) {
  HostLink* l = view.link().get();
  // agentSetupChanged comes with every change of the server's info too
  for (auto signal : {&HostLink::stateChanged, &HostLink::agentSetupChanged, &HostLink::scanningChanged,
                      &HostLink::liveSessionsChanged, &HostLink::healthAttentionChanged})
    QObject::connect(l, signal, this, &HomePage::changed);
  for (auto signal : {&HostDetailView::visibleChatsChanged, &HostDetailView::visibleProjectsChanged,
                      &HostDetailView::lastChatIDChanged})
    QObject::connect(&view, signal, this, &HomePage::changed);

  // The body holds the link alone, so a run that outlives the page writes only the link.
  badgeTask_ = new ViewTask(
      [link = view.link()](ViewTask::Run run) -> QCoro::Task<void> {
        co_await link->healthWatch().backgroundCheck(run->flag());
      },
      this);
  // Set once here because the link may already be connected, when no state change would follow to
  // set it. Changes between two unconnected states pass the same key again.
  badgeTask_->setKey(connected());
  QObject::connect(l, &HostLink::stateChanged, this, [this] { badgeTask_->setKey(connected()); });
  // the badge is on home only: leaving home cancels its check even without a view
  QObject::connect(&view, &HostDetailView::pageChanged, this, [this] {
    if (view_.page().kind() != HostDetailView::Page::Kind::home) badgeTask_->setShown(false);
  });
}

bool HomePage::connected() const { return view_.link()->state().kind() == HostLinkState::Kind::connected; }

bool HomePage::setupShown() const { return view_.link()->hostInfo().has_value() && !view_.providersReady(); }

bool HomePage::continueShown() const { return view_.continueChat().has_value(); }

QString HomePage::continueName() const {
  const std::optional<ChatInfo> c = view_.continueChat();
  return c ? c->displayTitle() : QString();
}

QString HomePage::continueDetail() const {
  const std::optional<ChatInfo> c = view_.continueChat();
  if (!c) return {};
  // A chat in /srv/shop gives "shop", a middle dot between spaces, then the time relative to the
  // page's clock.
  return lastPathComponent(c->dir) + QStringLiteral(" \u00b7 ") + relativeTime(chatMoment(c->updated), view_.clock());
}

QList<HomePage::Tile> HomePage::homeTiles() const {
  const HostDetailView::ChatsSummary chats = view_.chatsSummary();
  const qsizetype projects = view_.visibleProjects().size();
  // The live session is found by the name the target carries, so this must be the same target that
  // the terminal action selects, or the green dot would speak of another session.
  const bool shell = view_.link()->liveSessions().contains(HostDetailView::serverShell(view_.link()->host().id).name);
  return {
      {QStringLiteral("square.and.pencil"), std::nullopt, true, QStringLiteral("New chat"), QStringLiteral("Start fresh"),
       projects > 0, QStringLiteral("newChat")},
      {QStringLiteral("bubble.left.and.bubble.right"), chats.colour, true, QStringLiteral("Chats"), chats.text, true,
       QStringLiteral("chats")},
      {QStringLiteral("folder"), std::nullopt, true, QStringLiteral("Projects"),
       projects > 0 ? QStringLiteral("%1 on this server").arg(projects) : QStringLiteral("None yet"), true,
       QStringLiteral("projects")},
      {QStringLiteral("terminal"), shell ? std::optional<QString>(QStringLiteral("green")) : std::nullopt, true,
       QStringLiteral("Terminal"), QStringLiteral("Home folder"), true, QStringLiteral("terminal")},
  };
}

// Gives two tiles on both paths: the empty one stands in for the terminal, so the row keeps its
// shape when the project is not visible.
QList<HomePage::Tile> HomePage::projectTiles(const QString& path) const {
  QList<Tile> out{{QStringLiteral("square.and.pencil"), std::nullopt, false, QStringLiteral("New chat"),
                   QStringLiteral("In this project"), true, QStringLiteral("newChat")}};
  const RepoInfo* r = visibleProject(view_, path);
  if (!r) {
    out << Tile{};
    return out;
  }
  // The branch shows while nothing is changed; a count replaces it. With dirty 0 the subtitle is
  // the branch, with 1 "1 changed file", with 3 "3 changed files".
  QString subtitle = r->branch;
  if (r->dirty == 1) subtitle = QStringLiteral("1 changed file");
  else if (r->dirty > 1) subtitle = QStringLiteral("%1 changed files").arg(r->dirty);
  const bool live = view_.link()->liveSessions().contains(HostTargets::project(view_.link()->host().id, path).name);
  out << Tile{QStringLiteral("terminal"), live ? std::optional<QString>(QStringLiteral("green")) : std::nullopt, false,
              QStringLiteral("Terminal"), subtitle, true, QStringLiteral("terminal")};
  return out;
}

HomePage::Badge HomePage::badge() const {
  // No value means that no check has reported yet, while an empty list means a check found
  // nothing. The two must stay apart, or an unchecked server would get the green badge.
  const std::optional<QStringList>& items = view_.link()->healthAttention();
  if (!items) {
    // A stopped connection runs no check until the user acts: "Checking" would wait for good.
    switch (view_.link()->state().kind()) {
      case HostLinkState::Kind::failed:
      case HostLinkState::Kind::hostKeyChanged:
      case HostLinkState::Kind::signInRefused:
      case HostLinkState::Kind::confirmHostKey:
        return {QStringLiteral("shield"), QString(), QStringLiteral("Not checked, the server is not connected")};
      default: return {QStringLiteral("shield"), QString(), QStringLiteral("Checking")};
    }
  }
  if (items->isEmpty())
    return {QStringLiteral("checkmark.shield.fill"), QStringLiteral("green"), QStringLiteral("Everything looks good")};
  return {QStringLiteral("exclamationmark.shield.fill"), QStringLiteral("orange"), attentionSummary(*items)};
}

QVariantList HomePage::tileRows() const {
  QVariantList out;
  for (const Tile& t : homeTiles()) out << tileRow(t);
  return out;
}

QVariantList HomePage::projectTileRows(const QString& path) const {
  QVariantList out;
  for (const Tile& t : projectTiles(path)) out << tileRow(t);
  return out;
}


void HomePage::openSetup() { view_.showPage(HostDetailView::Page::agents()); }

// The chat is worked out again at the click, so it follows the current list and not the card as
// last drawn. If none is left, nothing happens.
void HomePage::openContinue() {
  if (const std::optional<ChatInfo> c = view_.continueChat())
    view_.select(HostTargets::chat(view_.link()->host().id, *c));
}

void HomePage::openHealth() { view_.setShowHealth(true); }

void HomePage::activate(const QString& action) {
  if (action == QStringLiteral("newChat")) {
    // Repeats the test behind the tile's enabled flag, since the action is a plain string that can
    // arrive whatever the tile shows.
    if (!view_.visibleProjects().isEmpty()) view_.startNewChat(std::nullopt);
  } else if (action == QStringLiteral("chats")) {
    view_.showPage(HostDetailView::Page::chats());
  } else if (action == QStringLiteral("projects")) {
    view_.showPage(HostDetailView::Page::projects());
  } else if (action == QStringLiteral("terminal")) {
    view_.select(HostDetailView::serverShell(view_.link()->host().id));
  }
}

// New chat needs no visible project, as its tile is enabled in both cases. The terminal does,
// because without one its tile is the empty space. Other action names are ignored.
void HomePage::activateProject(const QString& path, const QString& action) {
  if (action == QStringLiteral("newChat")) view_.startNewChat(path);
  else if (action == QStringLiteral("terminal") && visibleProject(view_, path))
    view_.select(HostTargets::project(view_.link()->host().id, path));
}

}  // namespace vl::app

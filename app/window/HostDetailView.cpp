/*
 * Holds the state of one server's page: which page is open, which sheets are up, and the chats and
 * projects left after hiding. Changes of the link or the store flow through recomputeVisible into
 * the visible lists and from there into the rows, with a signal only where something differs.
 * Sheets follow fields: a setter changes its field, then presentationChanged creates or drops the
 * sheet objects to match. Opening a session goes out through select to the window, except for
 * sign-ins and commands, which run in the sign-in sheet. Work that may outlast the page holds the
 * link or a guarded pointer, not the bare page.
 */
#include "window/HostDetailView.h"

#include <QQmlEngine>
#include <QSet>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include "health/DevicesSheet.h"
#include "health/ForwardsSheet.h"
#include "health/HealthSheet.h"
#include "health/SheetActions.h"
#include "health/ToolsSheet.h"
#include "launch/LaunchSheet.h"
#include "store/Clock.h"
#include "store/HostStore.h"
#include "store/Json.h"
#include "store/UserSettings.h"
#include "window/AddProjectSheet.h"
#include "window/ChatsPage.h"
#include "window/ConnectionPanel.h"
#include "window/HiddenSheet.h"
#include "window/HomePage.h"
#include "window/HostTargets.h"
#include "window/ProjectsPage.h"
#include "window/ScenePhase.h"
#include "window/SecretSheet.h"
#include "window/SheetOwnership.h"
#include "window/SignInSheet.h"
#include "window/ViewTask.h"

namespace vl::app {

namespace {

// Sets `member` to `v`; whether that changed it.
template <class T>
bool assign(T& member, T v) {
  // Equal values stop here, so a setter called again with the same value emits nothing, and a
  // sheet's dismissal that comes back to its own setter ends after one round.
  if (member == v) return false;
  member = std::move(v);
  return true;
}

// The action string must be one that menuAction knows; any other is ignored there.
QVariantMap menuItem(const char* title, const char* symbol, const char* action) {
  return {{QStringLiteral("title"), QString::fromUtf8(title)},
          {QStringLiteral("symbol"), QString::fromUtf8(symbol)},
          {QStringLiteral("action"), QString::fromUtf8(action)}};
}

}  // namespace

// Every field that presents something: whether it does now, and how dismissing resets it.
struct HostDetailView::Field {
  // The key in the presented map and the name that dismiss takes, so QML relies on its spelling.
  const char* name;
  std::function<bool(const HostDetailView&)> on;
  std::function<void(HostDetailView&)> reset;
};

// One table serves all pages, which is why its functions take the page as an argument. Resets go
// through the setters and not straight to the members, so that dismissing also drops the sheet and
// announces the change. A new presenting field needs a row here, or it is absent from presented
// and cannot be dismissed by name.
const QList<HostDetailView::Field>& HostDetailView::fieldTable() {
  static const QList<Field> table = {
      {"pickProject", [](const HostDetailView& v) { return v.pickProject_; }, [](HostDetailView& v) { v.setPickProject(false); }},
      {"signIn", [](const HostDetailView& v) { return v.signIn_.has_value(); }, [](HostDetailView& v) { v.setSignIn(std::nullopt); }},
      {"showHealth", [](const HostDetailView& v) { return v.showHealth_; }, [](HostDetailView& v) { v.setShowHealth(false); }},
      {"showTools", [](const HostDetailView& v) { return v.showTools_; }, [](HostDetailView& v) { v.setShowTools(false); }},
      {"showDevices", [](const HostDetailView& v) { return v.showDevices_; }, [](HostDetailView& v) { v.setShowDevices(false); }},
      {"showForwards", [](const HostDetailView& v) { return v.showForwards_; }, [](HostDetailView& v) { v.setShowForwards(false); }},
      {"showHidden", [](const HostDetailView& v) { return v.showHidden_; }, [](HostDetailView& v) { v.setShowHidden(false); }},
      {"launchFor", [](const HostDetailView& v) { return v.launchFor_.has_value(); }, [](HostDetailView& v) { v.setLaunchFor(std::nullopt); }},
      {"showAddProject", [](const HostDetailView& v) { return v.showAddProject_; }, [](HostDetailView& v) { v.setShowAddProject(false); }},
      {"switcher", [](const HostDetailView& v) { return v.switcher_; }, [](HostDetailView& v) { v.setSwitcher(false); }},
      {"keyEntry", [](const HostDetailView& v) { return v.keyEntry_.has_value(); }, [](HostDetailView& v) { v.setKeyEntry(std::nullopt); }},
      {"renaming", [](const HostDetailView& v) { return v.renaming_.has_value(); }, [](HostDetailView& v) { v.setRenaming(std::nullopt); }},
      {"deleting", [](const HostDetailView& v) { return v.deleting_.has_value(); }, [](HostDetailView& v) { v.setDeleting(std::nullopt); }},
      {"chatProblem", [](const HostDetailView& v) { return v.chatProblem_.has_value(); }, [](HostDetailView& v) { v.setChatProblem(std::nullopt); }},
  };
  return table;
}

HostDetailView::HostDetailView(std::shared_ptr<HostLink> link, Selection selection, Environment env, QObject* parent)
    : QObject(parent), link_(std::move(link)), selection_(std::move(selection)), env_(env) {
  HostLink* l = link_.get();
  QObject::connect(l, &HostLink::stateChanged, this, &HostDetailView::linkStateChanged);
  // The home page's title is the host's display name, so a change of the host counts as a change
  // of the page.
  QObject::connect(l, &HostLink::hostChanged, this, &HostDetailView::pageChanged);
  // Most menu items exist only once the server's info is known.
  QObject::connect(l, &HostLink::hostInfoChanged, this, &HostDetailView::menuChanged);
  QObject::connect(l, &HostLink::chatsChanged, this, &HostDetailView::recomputeVisible);
  QObject::connect(l, &HostLink::reposChanged, this, &HostDetailView::recomputeVisible);
  QObject::connect(&env_.store, &HostStore::hiddenItemsChanged, this, &HostDetailView::recomputeVisible);
  QObject::connect(this, &HostDetailView::visibleChatsChanged, this, &HostDetailView::recomputeRows);
  QObject::connect(this, &HostDetailView::visibleProjectsChanged, this, &HostDetailView::recomputeRows);
  // The picker's order is worked out from projects and chats together, so a change of either list
  // announces it.
  QObject::connect(this, &HostDetailView::visibleChatsChanged, this, &HostDetailView::projectOrderChanged);
  QObject::connect(this, &HostDetailView::visibleProjectsChanged, this, &HostDetailView::projectOrderChanged);
  recomputeVisible();
  // With nothing visible the first fill changes neither list and emits nothing, yet the server's
  // shell still needs its row. Otherwise the connections above have already built the rows, and
  // this call finds them equal.
  recomputeRows();
  panel_ = ownedByPage(new ConnectionPanel(link_, env_.store, env_.clock, this));
  home_ = ownedByPage(new HomePage(*this));

  // Refreshes only on a tick that finds the window in front and the server connected; the
  // body holds the link and the phase, never the page.
  poll_ = new ViewTask(
      [link = link_, phase = QPointer<ScenePhase>(&env_.scenePhase), clock = &env_.clock](ViewTask::Run run)
          -> QCoro::Task<void> {
        // Sleeps before the first refresh, because the first appearance already starts one. The
        // cancel flag is tested again after the sleep, so a run cancelled while it waited does not
        // refresh once more. The clock is held as a plain pointer and must outlive the run.
        while (!run->cancelled()) {
          co_await run->sleep(*clock, kPollEvery);
          if (run->cancelled()) break;
          if (link->state().kind() == HostLinkState::Kind::connected && phase && phase->active())
            co_await link->refresh();
        }
      },
      this);
  // Made from the server's id and set once, since a page stays with one server. Showing and hiding
  // is what starts and stops the polling.
  poll_->setKey(QStringLiteral("poll-") + uuidText(link_->host().id));
  chatsPage_ = ownedByPage(new ChatsPage(*this, env_.clock, this));
  projectsPage_ = ownedByPage(new ProjectsPage(*this, this));
}

// The mark is cleared only while it still equals the one this page set; if another page has marked
// a different chat meanwhile, that mark stays.
HostDetailView::~HostDetailView() {
  // The page that marked a chat of its server as on screen takes its mark with it, or that
  // chat would stay silenced once the window shows another server.
  if (link_ && watched_ && link_->healthWatch().watching() == watched_) link_->healthWatch().setWatching(std::nullopt);
}

SessionTarget HostDetailView::serverShell(const QUuid& hostID) { return HostTargets::serverShell(hostID); }

QString HostDetailView::titleOf(const Page& page, const Host& host) {
  switch (page.kind()) {
    case Page::Kind::home: return host.displayName();
    case Page::Kind::chats: return QStringLiteral("Chats");
    case Page::Kind::projects: return QStringLiteral("Projects");
    case Page::Kind::agents: return QStringLiteral("Agents");
    // A project's page is named by its folder: /srv/shop gives "shop".
    case Page::Kind::project: return lastPathComponent(page.path());
  }
  return {};
}

// ---- state

void HostDetailView::setKeyEntry(std::optional<KeyEntry> v) {
  // Entries are compared by id alone. The same entry set again leaves the open sheet, and what is
  // typed into it, as it is.
  const bool same = keyEntry_.has_value() == v.has_value() && (!v || keyEntry_->id() == v->id());
  if (same) return;
  // another secret is another sheet
  dropSheet(secretSheet_);
  keyEntry_ = std::move(v);
  presentationChanged();
}
void HostDetailView::setSignIn(std::optional<SessionTarget> v) {
  // Remembered before the assignment replaces it. Only the end of an earlier target calls for
  // reading the server again: opening the first sheet does not, while replacing one target by
  // another does.
  const bool had = signIn_.has_value();
  if (!assign(signIn_, std::move(v))) return;
  // the sheet goes with its target, whichever way: its session ends with it
  if (signInSheet_) signInSheet_->tearDown();
  // presentationChanged builds this sheet but does not drop it, unlike the others, because the
  // session has to be torn down first.
  dropSheet(signInSheet_);
  presentationChanged();
  if (had) signInSheetClosed();
}
void HostDetailView::setShowHealth(bool v) {
  if (assign(showHealth_, v)) presentationChanged();
}
void HostDetailView::setShowTools(bool v) {
  if (assign(showTools_, v)) presentationChanged();
}
void HostDetailView::setShowDevices(bool v) {
  if (assign(showDevices_, v)) presentationChanged();
}
void HostDetailView::setShowForwards(bool v) {
  if (assign(showForwards_, v)) presentationChanged();
}
void HostDetailView::setShowHidden(bool v) {
  if (assign(showHidden_, v)) presentationChanged();
}
void HostDetailView::setShowAddProject(bool v) {
  if (assign(showAddProject_, v)) presentationChanged();
}
void HostDetailView::setLaunchFor(std::optional<LaunchScope> v) {
  // A sheet is built only where none is held, so going from the server's scope to a project's has
  // to drop the old one first, or it would stay up with the wrong scope.
  if (launchFor_ == v) return;
  // another scope is another sheet
  dropSheet(launchSheet_);
  launchFor_ = std::move(v);
  presentationChanged();
}
void HostDetailView::setPage(Page p) {
  if (!assign(page_, std::move(p))) return;
  emit pageChanged();
  // A project's page has one menu item more than the others.
  emit menuChanged();
}
void HostDetailView::setShown(int v) {
  if (assign(shown_, v)) emit shownChanged();
}
void HostDetailView::setPickProject(bool v) {
  if (assign(pickProject_, v)) presentationChanged();
}
void HostDetailView::setSearch(const QString& v) {
  if (assign(search_, v)) emit searchChanged();
}
void HostDetailView::setFound(QList<ChatInfo> v) {
  if (assign(found_, std::move(v))) emit foundChanged();
}
void HostDetailView::setRenaming(std::optional<ChatInfo> v) {
  if (assign(renaming_, std::move(v))) presentationChanged();
}
void HostDetailView::setNewName(const QString& v) {
  if (assign(newName_, v)) emit newNameChanged();
}
void HostDetailView::setDeleting(std::optional<ChatInfo> v) {
  if (assign(deleting_, std::move(v))) presentationChanged();
}
void HostDetailView::setChatProblem(std::optional<QString> v) {
  if (assign(chatProblem_, std::move(v))) presentationChanged();
}
void HostDetailView::setSwitcher(bool v) {
  if (assign(switcher_, v)) presentationChanged();
}

// Brings the sheet objects in line with the fields: a set field without a sheet gets one, a
// cleared field loses it. Running it twice changes nothing more, so any setter may call it.
// pickProject, renaming, deleting and chatProblem have no object here and are presented by their
// flags alone.
void HostDetailView::presentationChanged() {
  if (launchFor_ && !launchSheet_)
    launchSheet_ =
        ownedByPage(new LaunchSheet(env_.store, link_->host().id, launchFor_->project, env_.ownerCheck, this));
  if (!launchFor_) dropSheet(launchSheet_);
  if (showHealth_ && !healthSheet_) {
    healthSheet_ = ownedByPage(new HealthSheet(link_, sheetActions(true), this));
    healthSheet_->setClock(env_.clock);
  }
  if (!showHealth_) dropSheet(healthSheet_);
  if (showTools_ && !toolsSheet_) {
    // No action to open the tools is passed, since this is the sheet it would open.
    toolsSheet_ = ownedByPage(new ToolsSheet(link_, sheetActions(false), this));
    toolsSheet_->setClock(env_.clock);
  }
  if (!showTools_) dropSheet(toolsSheet_);
  if (showDevices_ && !devicesSheet_) devicesSheet_ = ownedByPage(new DevicesSheet(link_, this));
  if (!showDevices_) dropSheet(devicesSheet_);
  if (showForwards_ && !forwardsSheet_) forwardsSheet_ = ownedByPage(new ForwardsSheet(link_, this));
  if (!showForwards_) dropSheet(forwardsSheet_);
  if (signIn_ && !signInSheet_) {
    // The sheet's end only clears the field, so the tear-down and the new read of the server run
    // the same way as for any other dismissal.
    signInSheet_ = ownedByPage(new SignInSheet(*signIn_, link_, [self = QPointer<HostDetailView>(this)] {
      if (self) self->setSignIn(std::nullopt);
    }, this));
  }
  // Starts with the lists of this moment; recomputeVisible hands later changes to the open
  // switcher.
  if (switcher_ && !quickSwitcher_) {
    quickSwitcher_ = ownedByPage(new QuickSwitcher(visibleChats_, visibleProjects_, [self = QPointer<HostDetailView>(this)](
                                                                                 const QuickSwitcher::Pick& pick) {
      if (self) self->choose(pick);
    }, this));
  }
  if (!switcher_) dropSheet(quickSwitcher_);
  if (showAddProject_ && !addProjectSheet_) {
    // the callbacks outlive the sheet: its actions run to their end after "Cancel"
    const QPointer<HostDetailView> self(this);
    AddProjectSheet::Callbacks c;
    c.added = [self](const QString& path) {
      if (self) self->projectAdded(path);
    };
    c.signIn = [self] {
      if (self) self->addProjectSignIn();
    };
    c.dismiss = [self] {
      if (self) self->setShowAddProject(false);
    };
    addProjectSheet_ = ownedByPage(new AddProjectSheet(link_, std::move(c), this));
    addProjectSheet_->load();
  }
  if (!showAddProject_) dropSheet(addProjectSheet_);
  if (showHidden_ && !hiddenSheet_) hiddenSheet_ = ownedByPage(new HiddenSheet(link_, env_.store, this));
  if (!showHidden_) dropSheet(hiddenSheet_);
  if (keyEntry_ && !secretSheet_) {
    // the value goes straight to the link, in a task that outlives the sheet and the page
    const auto store = [link = link_, name = keyEntry_->name](QString value) {
      // Everything the coroutine needs is passed by value as a parameter, because parameters are
      // kept in its frame. Captures belong to the lambda object, which is gone after the call
      // while the coroutine may still be suspended.
      [](std::shared_ptr<HostLink> l, QString n, QString v) -> QCoro::Task<void> {
        co_await l->storeSecret(std::move(n), std::move(v));
      }(link, name, std::move(value));
    };
    secretSheet_ = ownedByPage(new SecretSheet(keyEntry_->label + QStringLiteral(" for ") + keyEntry_->pack.name, store,
                                         [self = QPointer<HostDetailView>(this)] {
                                           if (self) self->setKeyEntry(std::nullopt);
                                         },
                                         this));
  }
  if (!keyEntry_) dropSheet(secretSheet_);
  // Comes last, so whoever reads a sheet on this signal finds it already built or dropped.
  emit presentedChanged();
}

// ---- the visible lists

void HostDetailView::recomputeVisible() {
  // A chat is hidden by its own id or through its project. Paths must match exactly: hiding /srv/a
  // takes away the chats whose folder is /srv/a, but not those in /srv/a/sub.
  const HiddenItems hidden = env_.store.hidden(link_->host().id);
  const QSet<QString> hiddenChats(hidden.chats.begin(), hidden.chats.end());
  const QSet<QString> hiddenProjects(hidden.projects.begin(), hidden.projects.end());
  QList<ChatInfo> chats;
  for (const ChatInfo& c : link_->chats())
    if (!hiddenChats.contains(c.id) && !hiddenProjects.contains(c.dir)) chats << c;
  QList<RepoInfo> projects;
  for (const RepoInfo& r : link_->repos())
    if (!hiddenProjects.contains(r.path)) projects << r;
  // Counts the entries of the record and not what they match, so the menu offers the hidden items
  // even when the server no longer has any of them.
  const bool hasHidden = !hidden.chats.isEmpty() || !hidden.projects.isEmpty();
  // equal lists change nothing, so a list keeps its rows, scroll position and selection
  if (chats != visibleChats_) {
    visibleChats_ = std::move(chats);
    // The rows are rebuilt during this call, while the old projects are still in place. If the
    // projects changed too, the next signal rebuilds them, so listeners must bear a short mix of
    // new chats and old projects.
    emit visibleChatsChanged();
  }
  if (projects != visibleProjects_) {
    visibleProjects_ = std::move(projects);
    emit visibleProjectsChanged();
  }
  if (quickSwitcher_) quickSwitcher_->setLists(visibleChats_, visibleProjects_);
  if (hasHidden != hasHidden_) {
    hasHidden_ = hasHidden;
    emit menuChanged();
  }
}

// This order gives the row numbers that choose takes: the shell is row 0, then the projects, then
// the chats. With 2 projects, row 3 is the first chat. The rows shown are built from the same
// list, so both change together.
QList<SessionTarget> HostDetailView::targets() const {
  QList<SessionTarget> all{serverShell(link_->host().id)};
  for (const RepoInfo& r : visibleProjects_) all << SessionTarget(link_->host().id, r);
  for (const ChatInfo& c : visibleChats_) all << SessionTarget(link_->host().id, c);
  return all;
}

void HostDetailView::recomputeRows() {
  QVariantList out;
  for (const SessionTarget& t : targets()) {
    QVariantMap row;
    row[QStringLiteral("title")] = t.title;
    row[QStringLiteral("detail")] = t.path.value_or(QString());
    // The chat is tested first, so a target that has one is a chat whatever its shellOnly says.
    // What is left after the projects is the server's own shell.
    row[QStringLiteral("kind")] = t.chat ? QStringLiteral("chat") : t.shellOnly ? QStringLiteral("project") : QStringLiteral("shell");
    out << row;
  }
  if (out == rows_) return;
  rows_ = std::move(out);
  emit rowsChanged();
}

QVariantList HostDetailView::rows() const { return rows_; }

void HostDetailView::choose(int row) {
  const QList<SessionTarget> all = targets();
  // The targets are built anew from the current lists, so a row number from a longer, older list
  // can lie past the end and is then ignored.
  if (row < 0 || row >= all.size()) return;
  select(all[row]);
}

// ---- steps

void HostDetailView::showPage(const Page& p) {
  // The length of the list and the search are reset before the page changes, so listeners to
  // pageChanged already see a fresh list without the old filter.
  setShown(kShownStep);
  setSearch(QString());
  setPage(p);
  // The agents' rows are read again: one may have been installed or signed in outside the
  // app since the server's info came.
  if (p.kind() == Page::Kind::agents) link_->rereadInfo();
}

// A project's page leads back to the projects, all others to home, so at most two steps reach
// home.
void HostDetailView::back() {
  showPage(page_.kind() == Page::Kind::project ? Page::projects() : Page::home());
}

// The path counts for "project" only. An unknown name leads to home.
void HostDetailView::showPageNamed(const QString& name, const QString& path) {
  if (name == QLatin1String("chats")) showPage(Page::chats());
  else if (name == QLatin1String("projects")) showPage(Page::projects());
  else if (name == QLatin1String("agents")) showPage(Page::agents());
  else if (name == QLatin1String("project")) showPage(Page::project(path));
  else showPage(Page::home());
}

// The link is moved into the coroutine's parameter, which keeps it alive until the refresh has
// ended, even if the page and its own reference go first.
void HostDetailView::startRefresh(std::shared_ptr<HostLink> link) {
  // runs to its end whatever becomes of the page
  [](std::shared_ptr<HostLink> l) -> QCoro::Task<void> { co_await l->refresh(); }(std::move(link));
}

void HostDetailView::refresh() {
  // Marked before the refresh starts, so that it already finds the info stale. The timed refresh
  // does not do this.
  link_->markInfoStale();
  startRefresh(link_);
}

QVariantList HostDetailView::menuItems() const {
  // Editing the server is there in every state: a stopped connection (a changed host identity
  // above all) sends the user to the server's settings.
  const QVariant edit = menuItem("Edit server", "pencil", "editServer");
  QVariantList out{menuItem("Refresh", "arrow.clockwise", "refresh")};
  // Without the server's info the menu has just two entries, Refresh and Edit server.
  if (!link_->hostInfo()) return out << edit;
  out << menuItem("Agents", "sparkles", "agents") << menuItem("How things start", "slider.horizontal.3", "launchServer");
  if (page_.kind() == Page::Kind::project)
    out << menuItem("How this project starts", "slider.horizontal.3", "launchProject");
  out << menuItem("Port forwarding", "arrow.left.arrow.right", "forwards");
  if (hasHidden_) out << menuItem("Hidden items", "eye.slash", "hidden");
  out << menuItem("Devices", "key", "devices") << menuItem("Health", "checkmark.shield", "health")
      << menuItem("Tools", "hammer", "tools") << edit;
  return out;
}

void HostDetailView::menuAction(const QString& action) {
  // The strings are those of menuItems. The project's entry tests the page again, because it needs
  // that page's path; an empty LaunchScope stands for the whole server.
  if (action == QLatin1String("refresh")) refresh();
  else if (action == QLatin1String("agents")) showPage(Page::agents());
  else if (action == QLatin1String("launchServer")) setLaunchFor(LaunchScope{});
  else if (action == QLatin1String("launchProject") && page_.kind() == Page::Kind::project)
    setLaunchFor(LaunchScope{page_.path()});
  else if (action == QLatin1String("forwards")) setShowForwards(true);
  else if (action == QLatin1String("hidden")) setShowHidden(true);
  else if (action == QLatin1String("devices")) setShowDevices(true);
  else if (action == QLatin1String("health")) setShowHealth(true);
  else if (action == QLatin1String("tools")) setShowTools(true);
  else if (action == QLatin1String("editServer")) emit editServerRequested();
}

QVariantMap HostDetailView::presented() const {
  QVariantMap out;
  // Each name in the table gets an entry, true or false, so QML finds no key missing.
  for (const Field& f : fieldTable()) out[QString::fromUtf8(f.name)] = f.on(*this);
  return out;
}

// An unknown name does nothing, and a field that is already clear stops in its setter without a
// signal.
void HostDetailView::dismiss(const QString& field) {
  for (const Field& f : fieldTable())
    if (field == QLatin1String(f.name)) f.reset(*this);
}

void HostDetailView::signInSheetClosed() {
  // The session may have changed what is installed or signed in, so the old info is dropped and
  // not merely refreshed. Until the new info comes, the menu is down to its two entries and the
  // setup card stays hidden.
  link_->setHostInfo(std::nullopt);
  startRefresh(link_);
  // a cancelled wait is ignored; the task holds the link alone, never the page
  [](std::shared_ptr<HostLink> l, Clock* clock) -> QCoro::Task<void> {
    // The health check comes a while after the sheet has closed, beside the refresh and without
    // waiting for it.
    co_await clock->sleep(kStaleHealthAfter);
    co_await l->healthWatch().refreshStale();
  }(link_, &env_.clock);
}

void HostDetailView::appeared() {
  // Loading the last chat and the first refresh happen once in the page's life. Later appearances,
  // say after the window was covered, only let the polling run again.
  if (!appeared_) {
    appeared_ = true;
    const QString last = env_.settings.lastChat(link_->host().id).value_or(QString());
    if (last != lastChatID_) {
      lastChatID_ = last;
      emit lastChatIDChanged();
    }
    // the window builds a new page for another server, so this is also a change of server
    startRefresh(link_);
  }
  poll_->setShown(true);
}

void HostDetailView::disappeared() { poll_->setShown(false); }

void HostDetailView::selectionChanged(const std::optional<SessionTarget>& now) {
  // Only a chat of this server is on screen here; one of another server is not this link's.
  link_->healthWatch().setWatching(now && now->hostID == link_->host().id ? now->resume : std::nullopt);
  // Read back from the watch and not worked out again, so the destructor compares with exactly
  // what was stored there.
  watched_ = link_->healthWatch().watching();
  // Turning to a terminal, or to nothing, keeps the last chat, so the continue card still offers
  // it.
  if (!now || !now->chat || !now->resume) return;
  env_.settings.setLastChat(link_->host().id, *now->resume);
  if (lastChatID_ == *now->resume) return;
  lastChatID_ = *now->resume;
  emit lastChatIDChanged();
}

void HostDetailView::select(const SessionTarget& target) {
  // The setter is optional; where none was given, a selection has no effect.
  if (selection_.set) selection_.set(target);
}

// ---- the sessions the page starts

void HostDetailView::startNewChat(const std::optional<QString>& project) {
  // Three ways to a project: the one given, the only visible one, or the picker. The picker's
  // choice comes back through pickProjectPath as a given project, so it cannot open the picker a
  // second time.
  if (project) {
    select(HostTargets::newChat(link_->host().id, *project));
    return;
  }
  // Exactly one project leaves nothing to choose. None at all goes on to the picker like several
  // do, though the home tile is disabled in that case.
  if (visibleProjects_.size() == 1) {
    select(HostTargets::newChat(link_->host().id, visibleProjects_.front().path));
    return;
  }
  setPickProject(true);
}

void HostDetailView::startNewChatIn(const QVariant& project) {
  // QML's undefined and null arrive as an invalid or a null variant; both mean that no project was
  // named.
  if (!project.isValid() || project.isNull()) startNewChat(std::nullopt);
  else startNewChat(project.toString());
}

void HostDetailView::newChatShortcut() {
  // On a project's page the shortcut starts in that project at once; elsewhere it follows the rule
  // for an unnamed one.
  startNewChat(page_.kind() == Page::Kind::project ? std::optional<QString>(page_.path()) : std::nullopt);
}

void HostDetailView::ask(const QString& title, const QString& prompt, const std::optional<QString>& folder) {
  const std::optional<HostInfo>& info = link_->hostInfo();
  // The server's home folder is the fallback and is known only from its info. With neither a
  // folder nor the info there is no place to start, and nothing is opened.
  if (!folder && !info) return;
  select(HostTargets::ask(link_->host().id, title, prompt, folder ? *folder : info->home));
}

void HostDetailView::runInTerminal(const QString& title, const QString& command) {
  // The command runs in the sign-in sheet, so closing it also drops the server's info and reads it
  // again, as after a real sign-in.
  setSignIn(HostTargets::runCommand(link_->host().id, title, command));
}

void HostDetailView::signInToProvider(const ProviderPack& pack) {
  setSignIn(HostTargets::providerSignIn(link_->host().id, pack));
}

void HostDetailView::signInToProviderID(const QString& id) {
  // An id that matches no pack opens nothing.
  for (const ProviderPack& p : ProviderPack::all())
    if (p.id == id) signInToProvider(p);
}

void HostDetailView::signInToGitHub() { setSignIn(HostTargets::gitHubSignIn(link_->host().id)); }

void HostDetailView::addProjectSignIn() {
  // The sign-in opens after kGitHubSignInAfter and not at once. The page may be gone by then, so
  // the callback tests it first.
  gitHubSignIn_ = env_.clock.after(kGitHubSignInAfter, [self = QPointer<HostDetailView>(this)] {
    if (self) self->signInToGitHub();
  });
}

QList<RepoInfo> HostDetailView::pickerProjects() const { return projectOrder(visibleProjects_, visibleChats_); }

QVariantList HostDetailView::pickerProjectRows() const {
  QVariantList out;
  for (const RepoInfo& r : pickerProjects())
    out << QVariantMap{{QStringLiteral("path"), r.path}, {QStringLiteral("name"), lastPathComponent(r.path)}};
  return out;
}

void HostDetailView::pickProjectPath(const QString& path) { startNewChat(path); }

void HostDetailView::choose(const QuickSwitcher::Pick& pick) {
  setSwitcher(false);
  // A project only changes this page, while a chat leaves through the window's selection.
  if (const RepoInfo* project = pick.project()) setPage(Page::project(project->path));
  else if (const ChatInfo* chat = pick.chat()) select(HostTargets::chat(link_->host().id, *chat));
}

SheetActions HostDetailView::sheetActions(bool withTools) {
  // The sheets get guarded copies of the page's pointer, so an action called after the page has
  // gone does nothing.
  const QPointer<HostDetailView> self(this);
  SheetActions a;
  a.runInTerminal = [self](const QString& title, const QString& command) {
    if (self) self->runInTerminal(title, command);
  };
  a.ask = [self](const QString& title, const QString& prompt, const std::optional<QString>& folder) {
    if (self) self->ask(title, prompt, folder);
  };
  // Left empty otherwise, so a sheet given these actions has to test openTools before calling it.
  if (withTools) {
    a.openTools = [self] {
      if (self) self->setShowTools(true);
    };
  }
  return a;
}

void HostDetailView::trust() { panel_->trust(); }

void HostDetailView::tryAgain() { panel_->tryAgain(); }

ConnectionPanel* HostDetailView::connectionPanelPointer() const { return panel_; }

// Goes to the new project's page by its path alone, which works even before the project has turned
// up in the visible list.
void HostDetailView::projectAdded(const QString& path) { showPage(Page::project(path)); }

// ---- what the view shows

QString HostDetailView::title() const { return titleOf(page_, link_->host()); }

QString HostDetailView::pageName() const {
  switch (page_.kind()) {
    case Page::Kind::home: return QStringLiteral("home");
    case Page::Kind::chats: return QStringLiteral("chats");
    case Page::Kind::projects: return QStringLiteral("projects");
    case Page::Kind::agents: return QStringLiteral("agents");
    case Page::Kind::project: return QStringLiteral("project");
  }
  return {};
}


QString HostDetailView::name() const { return link_->host().displayName(); }

// These names are for code and not for display: overlay passes them on to choose what covers the
// page, so renaming one changes both.
QString HostDetailView::stateName() const {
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

// Empty while the page can be used or is still connecting. The four other states stop the
// connection and cover the page under their own name; a state added later would do so too, by the
// default.
QString HostDetailView::overlay() const {
  switch (link_->state().kind()) {
    case HostLinkState::Kind::idle:
    case HostLinkState::Kind::connecting:
    case HostLinkState::Kind::connected: return QString();
    default: return stateName();
  }
}

QString HostDetailView::stateText() const {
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

QString HostDetailView::keyText() const {
  // Only some states carry a key. With one, the text is two lines, the key's type and then its
  // fingerprint; otherwise it is empty.
  const auto& key = link_->state().hostKey();
  if (!key) return {};
  return key->type + QLatin1Char('\n') + key->fingerprint;
}

QString HostDetailView::message() const { return link_->state().message(); }

}  // namespace vl::app

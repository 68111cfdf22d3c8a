/*
 * Backs the form that adds a project to a server, from user input to the reply of the host helper.
 * Setters store what was typed and emit `changed`, after which the view reads the derived
 * properties again through the static rules. `load` fills in the GitHub state and the project
 * list, while the three actions pass through `start`, which admits one at a time by means of
 * `working_`, and then `runAction`. Both coroutines are static and work on a guarded pointer and
 * copies of what they need, so they must check `self` after each wait before touching the sheet.
 */
#include "window/AddProjectSheet.h"

#include <QRegularExpression>
#include <QVariantMap>

#include "link/HelperError.h"
#include "link/HelperRunner.h"
#include "link/HostLink.h"
#include "window/ChatSections.h"

namespace vl::app {

namespace {

const QString kHttps = QStringLiteral("https://");

}  // namespace

// The link goes into the actions as a weak reference, so an open sheet does not keep the
// connection alive.
AddProjectSheet::AddProjectSheet(std::shared_ptr<HostLink> link, Callbacks callbacks, QObject* parent)
    : QObject(parent), callbacks_(std::move(callbacks)), actions_(linkActions(std::move(link))) {}

AddProjectSheet::~AddProjectSheet() = default;

namespace {

// The link while it lives; a call after it went fails like a lost connection.
std::shared_ptr<HostLink> alive(const std::weak_ptr<HostLink>& link) {
  // The callers are coroutines, so this throw comes out at their `co_await` and ends up as the
  // problem text in `runLoad` or `runAction`.
  std::shared_ptr<HostLink> l = link.lock();
  if (!l) throw HelperError::failed(QStringLiteral("The host helper reported a problem."));
  return l;
}

}  // namespace

AddProjectSheet::Actions AddProjectSheet::linkActions(std::shared_ptr<HostLink> link) {
  const std::weak_ptr<HostLink> weak = link;
  Actions a;
  a.status = [weak]() -> QCoro::Task<GitHubStatus> {
    // The local `l` owns the link for the whole call; the captured weak pointer alone would let it
    // go during the wait. The other actions do the same.
    const auto l = alive(weak);
    co_return co_await l->helper<GitHubStatus>(QStringLiteral("project status"));
  };
  a.repos = [weak]() -> QCoro::Task<QList<GitHubRepo>> {
    const auto l = alive(weak);
    co_return co_await l->githubRepos();
  };
  a.cloneRepo = [weak](QString repo) -> QCoro::Task<ProjectMade> {
    const auto l = alive(weak);
    co_return co_await l->cloneRepo(std::move(repo));
  };
  a.cloneURL = [weak](QString url) -> QCoro::Task<ProjectMade> {
    const auto l = alive(weak);
    co_return co_await l->cloneURL(std::move(url));
  };
  a.newProject = [weak](QString name, QString github) -> QCoro::Task<ProjectMade> {
    const auto l = alive(weak);
    co_return co_await l->newProject(std::move(name), std::move(github));
  };
  a.refresh = [weak]() -> QCoro::Task<void> {
    // A link that has gone is passed over here instead of raising an error: `runAction` awaits
    // this outside its `try`, and an exception would skip `dismiss` and `added` although the
    // project was already made.
    if (const auto l = weak.lock()) co_await l->refresh();
  };
  return a;
}

// ---- the rules

QList<GitHubRepo> AddProjectSheet::visibleRepos(const QList<GitHubRepo>& repos, const QString& search) {
  const QString q = trimmedSearch(search);
  QList<GitHubRepo> out;
  for (const GitHubRepo& r : repos) {
    if (r.present) continue;
    if (!q.isEmpty() && !r.nameWithOwner.contains(q, Qt::CaseInsensitive)) continue;
    out << r;
    // The limit counts rows that passed both tests, so projects skipped above do not use up
    // places. The order is that of the input.
    if (out.size() == kMostRows) break;
  }
  return out;
}

bool AddProjectSheet::nameIsValid(const QString& name) {
  // anchored as a whole: a bare "$" would also match before a final line break
  static const QRegularExpression rule(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._-]{0,63}")));
  // One first character and up to 63 more make the limit of 64. "my-app" passes; an empty name,
  // ".git" and "my app" do not.
  return rule.match(name).hasMatch();
}

bool AddProjectSheet::addressEnabled(const QString& address) {
  // A leading blank turns the button off, while a trailing line break does not matter, because
  // `sentAddress` cuts it before sending.
  return address.startsWith(kHttps, Qt::CaseInsensitive);
}

QString AddProjectSheet::sentAddress(const QString& address) { return address.trimmed(); }

bool AddProjectSheet::hasUserPart(const QString& address) {
  const QString sent = sentAddress(address);
  if (!sent.startsWith(kHttps, Qt::CaseInsensitive)) return false;
  const QString rest = sent.mid(kHttps.size());
  qsizetype end = rest.size();
  for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#'), QLatin1Char('\\')}) {
    const qsizetype at = rest.indexOf(stop);
    if (at >= 0 && at < end) end = at;
  }
  return rest.left(end).contains(QLatin1Char('@'));
}

QString AddProjectSheet::gitHubChoice(bool onGitHub, const std::optional<GitHubStatus>& status, bool isPrivate) {
  // The toggle starts out on, so a project created before the status has arrived must still fall
  // back to "none" here.
  if (!onGitHub || !status || !status->signedIn) return QStringLiteral("none");
  return isPrivate ? QStringLiteral("private") : QStringLiteral("public");
}

// ---- the task and the buttons

void AddProjectSheet::load() { runLoad(QPointer<AddProjectSheet>(this), actions_); }

QCoro::Task<void> AddProjectSheet::runLoad(QPointer<AddProjectSheet> self, Actions actions) {
  GitHubStatus status;
  try {
    status = co_await actions.status();
  } catch (...) {
    const QString text = failureText(std::current_exception());
    if (!self) co_return;
    // `status_` is left as it was, so after a failed first load `statusKnown` stays false and no
    // project list is asked for.
    self->problem_ = text;
    self->onGitHub_ = false;
    self->loading_ = false;
    emit self->changed();
    co_return;
  }
  if (!self) co_return;
  // The sign-in state is published before the slower list is fetched; `loading_` stays true until
  // both are done.
  self->status_ = status;
  emit self->changed();
  if (status.signedIn) {
    QList<GitHubRepo> repos;
    try {
      repos = co_await actions.repos();
    } catch (...) {
      // an unreadable list looks like an empty account
      repos.clear();
    }
    if (!self) co_return;
    self->repos_ = std::move(repos);
  } else {
    self->onGitHub_ = false;
  }
  self->loading_ = false;
  emit self->changed();
}

void AddProjectSheet::start(const QString& workingText, std::function<QCoro::Task<ProjectMade>()> made) {
  // Only one action runs at a time; a second press is dropped, not queued.
  if (working_) return;
  problem_.reset();
  // This has to be set before `runAction` is called. A QCoro task begins running at the call, so
  // one that ended without waiting would clear `working_` first and the sheet would then stay
  // busy.
  working_ = workingText;
  emit changed();
  runAction(QPointer<AddProjectSheet>(this), actions_, callbacks_, std::move(made));
}

// All parameters are taken by value so that they live in the coroutine's frame. `made` in
// particular holds the captures its task was started from. On failure neither the refresh nor
// `added` happens, and the sheet stays open with the reason.
QCoro::Task<void> AddProjectSheet::runAction(QPointer<AddProjectSheet> self, Actions actions, Callbacks callbacks,
                                             std::function<QCoro::Task<ProjectMade>()> made) {
  ProjectMade reply;
  try {
    reply = co_await made();
  } catch (...) {
    const QString text = failureText(std::current_exception());
    if (!self) co_return;
    self->working_.reset();
    self->problem_ = text;
    emit self->changed();
    co_return;
  }
  // The refresh comes first, so the link has been asked to read the server again before the host
  // page hears of the new folder.
  co_await actions.refresh();
  if (self) {
    self->working_.reset();
    // A note means the project was made but something is left to tell, so the sheet stays open and
    // shows it as the problem. `added` is still called below.
    if (reply.note && !reply.note->isEmpty()) {
      self->problem_ = *reply.note;
      emit self->changed();
    } else {
      emit self->changed();
      // Dismissing may destroy the sheet, so `self` is not used after this; `callbacks` is the
      // frame's own copy.
      if (callbacks.dismiss) callbacks.dismiss();
    }
  }
  if (callbacks.added) callbacks.added(reply.path);
}

void AddProjectSheet::copyRepo(int row) {
  // The row counts within the filtered list, the same one `visibleRepoRows` shows. If the first
  // project is already on the server, row 0 is the second.
  const QList<GitHubRepo> shown = visibleRepos(repos_, search_);
  if (row < 0 || row >= shown.size()) return;
  const GitHubRepo repo = shown[row];
  start(QStringLiteral("Copying %1 to the server").arg(repo.name),
        [clone = actions_.cloneRepo, id = repo.nameWithOwner] { return clone(id); });
}

void AddProjectSheet::copyAddress() {
  // `start` checks `working_` too, but without the test here a refused address would write its
  // problem over a running action.
  if (working_ || !addressEnabled(address_)) return;
  if (hasUserPart(address_)) {
    // the secret would cross the server's process list before the host agent refused it
    problem_ = QString::fromLatin1(kBadAddress);
    emit changed();
    return;
  }
  start(QStringLiteral("Copying the project to the server"),
        [clone = actions_.cloneURL, url = sentAddress(address_)] { return clone(url); });
}

void AddProjectSheet::create() {
  if (working_ || !nameIsValid(name_)) return;
  // Name and GitHub choice are captured at the press, so later edits of the form do not alter the
  // request under way.
  start(QStringLiteral("Creating ") + name_,
        [make = actions_.newProject, name = name_, choice = gitHubChoice(onGitHub_, status_, isPrivate_)] {
          return make(name, choice);
        });
}

void AddProjectSheet::signInToGitHub() {
  // copies: dismissing may drop the sheet
  const Callbacks c = callbacks_;
  if (c.dismiss) c.dismiss();
  if (c.signIn) c.signIn();
}

void AddProjectSheet::cancel() {
  // This only closes the sheet; an action already running is not stopped.
  if (callbacks_.dismiss) callbacks_.dismiss();
}

// ---- state

QStringList AddProjectSheet::modes() { return {QStringLiteral("From GitHub"), QStringLiteral("Start new")}; }

void AddProjectSheet::setMode(Mode m) {
  // Setting an equal value emits nothing, which keeps a two-way binding from going round in
  // circles. The other setters follow the same rule.
  if (mode_ == m) return;
  mode_ = m;
  emit changed();
}

QString AddProjectSheet::modeText() const { return modes().at(mode_ == Mode::github ? 0 : 1); }

void AddProjectSheet::setModeText(const QString& text) {
  // Text that is neither of the two choices leaves the mode unchanged.
  if (text == modes().at(0)) setMode(Mode::github);
  else if (text == modes().at(1)) setMode(Mode::new_);
}

void AddProjectSheet::setSearch(const QString& v) {
  if (search_ == v) return;
  search_ = v;
  emit changed();
}
void AddProjectSheet::setAddress(const QString& v) {
  if (address_ == v) return;
  address_ = v;
  emit changed();
}
void AddProjectSheet::setName(const QString& v) {
  if (name_ == v) return;
  name_ = v;
  emit changed();
}
void AddProjectSheet::setOnGitHub(bool v) {
  if (onGitHub_ == v) return;
  onGitHub_ = v;
  emit changed();
}
void AddProjectSheet::setIsPrivate(bool v) {
  if (isPrivate_ == v) return;
  isPrivate_ = v;
  emit changed();
}

QVariantList AddProjectSheet::visibleRepoRows() const {
  QVariantList out;
  for (const GitHubRepo& r : visibleRepos(repos_, search_)) {
    // A missing or empty description falls back to the full name, so the second line of a row is
    // not blank.
    const QString detail = r.description && !r.description->isEmpty() ? *r.description : r.nameWithOwner;
    out << QVariantMap{{QStringLiteral("nameWithOwner"), r.nameWithOwner},
                       {QStringLiteral("name"), r.name},
                       {QStringLiteral("isPrivate"), r.isPrivate},
                       {QStringLiteral("detail"), detail}};
  }
  return out;
}

QString AddProjectSheet::emptyText() const {
  if (!visibleRepos(repos_, search_).isEmpty()) return {};
  // `repos_` is also empty until the list has arrived, so the first text is returned then as well;
  // `loading` tells the two apart.
  return repos_.isEmpty() ? QStringLiteral("No projects found on your GitHub.")
                          : QStringLiteral("Everything matching is already on this server.");
}

QString AddProjectSheet::gitHubFooter() const {
  // A status not yet read counts as signed out here.
  if (!signedIn()) return QStringLiteral("Sign this server in to GitHub to turn this on. The project can be added to GitHub later.");
  if (!onGitHub_) return {};
  return isPrivate_ ? QStringLiteral("Only you can see it on GitHub.") : QStringLiteral("Anyone will be able to see it on GitHub.");
}

}  // namespace vl::app

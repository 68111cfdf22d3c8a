#include "window/ProjectsPage.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QVariantMap>

#include <algorithm>

#include "link/ProviderPack.h"
#include "store/HostStore.h"
#include "window/HostDetailView.h"

namespace vl::app {

QList<RepoInfo> projectOrder(const QList<RepoInfo>& projects, const QList<ChatInfo>& chats) {
  QHash<QString, int64_t> newest;
  for (const ChatInfo& c : chats) {
    auto it = newest.find(c.dir);
    if (it == newest.end()) newest.insert(c.dir, c.updated);
    else if (c.updated > *it) *it = c.updated;
  }
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  struct Keyed {
    int64_t newest;
    QString name;
    RepoInfo repo;
  };
  QList<Keyed> keyed;
  keyed.reserve(projects.size());
  for (const RepoInfo& r : projects) keyed << Keyed{newest.value(r.path, 0), lastPathComponent(r.path), r};
  // stable: what still compares equal keeps the server's order
  std::stable_sort(keyed.begin(), keyed.end(), [&collator](const Keyed& a, const Keyed& b) {
    if (a.newest != b.newest) return a.newest > b.newest;
    return collator.compare(a.name, b.name) < 0;
  });
  QList<RepoInfo> out;
  out.reserve(keyed.size());
  for (const Keyed& k : keyed) out << k.repo;
  return out;
}

ProjectsPage::ProjectsPage(HostDetailView& view, QObject* parent) : QObject(parent), view_(view), chatRows_(this) {
  const auto changedAll = [this] {
    emit changed();
    recomputeChats();
  };
  QObject::connect(&view_, &HostDetailView::visibleChatsChanged, this, changedAll);
  QObject::connect(&view_, &HostDetailView::visibleProjectsChanged, this, changedAll);
  QObject::connect(&view_.store(), &HostStore::hiddenItemsChanged, this, changedAll);
  QObject::connect(view_.link().get(), &HostLink::scanningChanged, this, changedAll);
  QObject::connect(&view_, &HostDetailView::pageChanged, this, &ProjectsPage::recomputeChats);
  QObject::connect(&view_, &HostDetailView::searchChanged, this, &ProjectsPage::recomputeChats);
  QObject::connect(&view_, &HostDetailView::foundChanged, this, &ProjectsPage::recomputeChats);
  QObject::connect(&view_, &HostDetailView::shownChanged, this, &ProjectsPage::recomputeChats);
  HostLink* l = view_.link().get();
  // with every change of the server's info too
  QObject::connect(l, &HostLink::agentSetupChanged, this, &ProjectsPage::agentsChanged);
  QObject::connect(l, &HostLink::busyChanged, this, &ProjectsPage::agentsChanged);
  QObject::connect(l, &HostLink::setupMessageChanged, this, &ProjectsPage::agentsChanged);
  recomputeChats();
}

QString ProjectsPage::placeholder() const {
  if (!view_.visibleProjects().isEmpty()) return {};
  return view_.link()->scanning() ? QStringLiteral("Loading") : QStringLiteral("No projects on this server yet");
}

QList<RepoInfo> ProjectsPage::projects() const { return projectOrder(view_.visibleProjects(), view_.visibleChats()); }

QVariantList ProjectsPage::projectRows() const {
  QVariantList out;
  for (const RepoInfo& r : projects())
    out << QVariantMap{{QStringLiteral("path"), r.path},
                       {QStringLiteral("branch"), r.branch},
                       {QStringLiteral("dirty"), qlonglong(r.dirty)}};
  return out;
}

int ProjectsPage::hiddenCount() const { return int(view_.store().hidden(view_.link()->host().id).projects.size()); }

void ProjectsPage::recomputeChats() {
  // only a project's page lists these; elsewhere the model stays empty
  if (view_.page().kind() != HostDetailView::Page::Kind::project) {
    chatRows_.setRows({});
    return;
  }
  const QString& path = view_.page().path();
  const HiddenItems hidden = view_.store().hidden(view_.link()->host().id);
  ChatListInput in;
  for (const ChatInfo& c : view_.visibleChats())
    if (c.dir == path) in.chats << c;
  in.showFolder = false;
  in.search = view_.search();
  in.found = view_.found();
  in.hiddenChats = hidden.chats;
  in.pinned = hidden.pinned.value_or(QStringList());
  in.shown = view_.shown();
  in.scanning = view_.link()->scanning();
  chatRows_.setRows(chatListSections(in, view_.clock()));
}

QList<AgentsRow> ProjectsPage::agentsRows() const {
  QList<AgentsRow> out;
  const HostLink& l = *view_.link();
  if (l.hostInfo())
    for (const ProviderPack& p : ProviderPack::all()) out << AgentsRow{AgentsRow::Kind::provider, p.id};
  if (l.busy()) out << AgentsRow{AgentsRow::Kind::busy, *l.busy()};
  if (l.setupMessage()) out << AgentsRow{AgentsRow::Kind::message, *l.setupMessage()};
  return out;
}

QVariantList ProjectsPage::agentsRowValues() const {
  QVariantList out;
  const bool idle = !view_.link()->busy();
  for (const AgentsRow& r : agentsRows()) {
    QVariantMap row{{QStringLiteral("text"), r.text}};
    switch (r.kind) {
      case AgentsRow::Kind::busy: row[QStringLiteral("kind")] = QStringLiteral("busy"); break;
      case AgentsRow::Kind::message: row[QStringLiteral("kind")] = QStringLiteral("message"); break;
      case AgentsRow::Kind::provider: {
        row[QStringLiteral("kind")] = QStringLiteral("provider");
        for (const ProviderPack& p : ProviderPack::all()) {
          if (p.id != r.text) continue;
          const HostDetailView::ProviderRow pr = view_.providerRow(p);
          using Control = HostDetailView::ProviderRow::Control;
          row[QStringLiteral("name")] = pr.name;
          row[QStringLiteral("state")] = pr.state;
          row[QStringLiteral("control")] = pr.control == Control::install  ? QStringLiteral("install")
                                           : pr.control == Control::signIn ? QStringLiteral("signIn")
                                                                           : QStringLiteral("ready");
          // every "Install" waits while the link is busy, whatever it is busy with
          row[QStringLiteral("installEnabled")] = idle;
          QVariantList choices;
          for (const HostDetailView::SignInChoice& c : HostDetailView::signInChoices(p)) {
            using Action = HostDetailView::SignInChoice::Action;
            const QString action = c.action == Action::subscription ? QStringLiteral("subscription")
                                   : c.action == Action::token      ? QStringLiteral("token")
                                                                    : QStringLiteral("apiKey");
            choices << QVariantMap{{QStringLiteral("title"), c.title}, {QStringLiteral("action"), action}};
          }
          row[QStringLiteral("choices")] = choices;
        }
        break;
      }
    }
    out << row;
  }
  return out;
}

}  // namespace vl::app

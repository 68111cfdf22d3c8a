#include "window/QuickSwitcher.h"

#include <QVariantMap>


namespace vl::app {

namespace {

// Blanks and tabs only: a line break in the text is searched for like any other character.
QString trimmedQuery(const QString& text) {
  qsizetype from = 0, to = text.size();
  while (from < to && (text[from] == u' ' || text[from] == u'\t')) ++from;
  while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t')) --to;
  return text.mid(from, to - from).toLower();
}

}  // namespace

QuickSwitcher::QuickSwitcher(QList<ChatInfo> chats, QList<RepoInfo> projects, std::function<void(const Pick&)> choose,
                             QObject* parent)
    : QObject(parent), chats_(std::move(chats)), projects_(std::move(projects)), choose_(std::move(choose)) {}

QList<QuickSwitcher::Match> QuickSwitcher::matches(const QString& text, const QList<ChatInfo>& chats,
                                                   const QList<RepoInfo>& projects) {
  const QString q = trimmedQuery(text);
  QList<Match> out;
  int n = 0;
  for (const RepoInfo& r : projects) {
    if (n == kProjects) break;
    const QString name = lastPathComponent(r.path);
    if (!name.toLower().contains(q)) continue;
    out << Match{r.path, name, QStringLiteral("Project"), Pick{r}};
    ++n;
  }
  n = 0;
  for (const ChatInfo& c : chats) {
    if (n == kChats) break;
    const QString title = c.displayTitle();
    const QString folder = lastPathComponent(c.dir);
    if (!title.toLower().contains(q) && !folder.toLower().contains(q)) continue;
    out << Match{c.id, title, folder, Pick{c}};
    ++n;
  }
  return out;
}

QString QuickSwitcher::symbolFor(const QString& detail) {
  return detail == QLatin1String("Project") ? QStringLiteral("folder") : QStringLiteral("bubble.left");
}

void QuickSwitcher::setLists(QList<ChatInfo> chats, QList<RepoInfo> projects) {
  if (chats == chats_ && projects == projects_) return;
  chats_ = std::move(chats);
  projects_ = std::move(projects);
  emit matchesChanged();
}

void QuickSwitcher::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  emit textChanged();
  emit matchesChanged();
}

QVariantList QuickSwitcher::matchRows() const {
  QVariantList out;
  for (const Match& m : matches()) {
    out << QVariantMap{{QStringLiteral("id"), m.id},
                       {QStringLiteral("title"), m.title},
                       {QStringLiteral("detail"), m.detail},
                       {QStringLiteral("symbol"), symbolFor(m.detail)},
                       {QStringLiteral("kind"), m.pick.chat() ? QStringLiteral("chat") : QStringLiteral("project")}};
  }
  return out;
}

void QuickSwitcher::choose(int index) {
  const QList<Match> all = matches();
  if (index < 0 || index >= all.size() || !choose_) return;
  // a copy: the page may drop this switcher while it handles the pick
  const Pick pick = all[index].pick;
  auto handler = choose_;
  handler(pick);
}

void QuickSwitcher::submit() { choose(0); }

}  // namespace vl::app

/*
 * Lists what the store records as hidden for the link's host and saves that record back with
 * entries removed. No list is kept here: the getters ask the store each time, and the changed
 * signal, passed on from the store or the link, tells QML to read them again. The show actions
 * only save, so the rows follow when the store reports the change.
 */
#include "window/HiddenSheet.h"

#include <QVariantMap>

#include "link/HostLink.h"
#include "store/HostStore.h"
#include "window/ChatActions.h"

namespace vl::app {

namespace {

QVariantList variantRows(const QList<HiddenSheet::Row>& rows) {
  QVariantList out;
  for (const HiddenSheet::Row& r : rows) out << QVariantMap{{QStringLiteral("key"), r.key}, {QStringLiteral("label"), r.label}};
  return out;
}

}  // namespace

HiddenSheet::HiddenSheet(std::shared_ptr<HostLink> link, HostStore& store, QObject* parent)
    : QObject(parent), link_(std::move(link)), store_(store) {
  QObject::connect(&store_, &HostStore::hiddenItemsChanged, this, &HiddenSheet::changed);
  QObject::connect(link_.get(), &HostLink::chatsChanged, this, &HiddenSheet::changed);
}

bool HiddenSheet::nothingHidden() const {
  const HiddenItems items = store_.hidden(link_->host().id);
  return items.chats.isEmpty() && items.projects.isEmpty();
}

QList<HiddenSheet::Row> HiddenSheet::projectList() const {
  QList<Row> out;
  for (const QString& path : store_.hidden(link_->host().id).projects) out << Row{path, lastPathComponent(path)};
  return out;
}

QList<HiddenSheet::Row> HiddenSheet::chatList() const {
  QList<Row> out;
  const QList<ChatInfo>& chats = link_->chats();
  // Walks the hidden ids and not the server's chats, so an id that matches no chat still gets a
  // row and can be shown again. Rows keep the order of the record.
  for (const QString& id : store_.hidden(link_->host().id).chats) {
    QString label = QString::fromLatin1(kChatGone);
    for (const ChatInfo& c : chats) {
      if (c.id != id) continue;
      label = c.displayTitle();
      break;
    }
    out << Row{id, label};
  }
  return out;
}

QVariantList HiddenSheet::projectRows() const { return variantRows(projectList()); }
QVariantList HiddenSheet::chatRows() const { return variantRows(chatList()); }

void HiddenSheet::showEverything() { store_.saveHidden(everythingShown(store_.hidden(link_->host().id))); }

void HiddenSheet::showProject(const QString& path) {
  store_.saveHidden(projectShown(store_.hidden(link_->host().id), path));
}

void HiddenSheet::showChat(const QString& id) { store_.saveHidden(chatShown(store_.hidden(link_->host().id), id)); }

}  // namespace vl::app

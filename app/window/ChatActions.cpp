/*
 * Turns the host page's rename and delete into commands on the link, and works out edits of the
 * hidden-items record as plain value functions. saveRename() and confirmDelete() start a task for
 * the chat in question, then clear the dialog's state. A task sends its command, reports a failure
 * to the page if that still exists, and refreshes the link only after success. The record
 * functions return a changed copy and store nothing.
 */
#include "window/ChatActions.h"

#include <QPointer>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <utility>

#include "link/HelperRunner.h"
#include "store/HostStore.h"
#include "store/Json.h"
#include "store/Shell.h"
#include "window/HostDetailView.h"

namespace vl::app {

namespace {

// "ok" must be there; a refusal comes as the failure object instead.
struct Deleted {
  bool ok = false;
  static Deleted fromJson(const Json& v) { return Deleted{JsonFields(v, "chat delete").boolean("ok")}; }
};

// The tasks hold the link and their own copy of the chat, and reach the page only through
// the guarded pointer: they run to their end when the page or its dialog has gone.
QCoro::Task<void> renameTask(QPointer<HostDetailView> page, std::shared_ptr<HostLink> link, ChatInfo chat,
                             QString title) {
  std::optional<QString> problem;
  try {
    co_await link->renameChat(chat.id, title);
  } catch (...) {
    problem = QString::fromLatin1(kCouldNotRename) + failureText(std::current_exception());
  }
  if (problem) {
    if (page) page->setChatProblem(std::move(problem));
    co_return;
  }
  // Outside the try, so a failing refresh is not reported as a failed rename.
  co_await link->refresh();
}

QCoro::Task<void> deleteTask(QPointer<HostDetailView> page, std::shared_ptr<HostLink> link, ChatInfo chat,
                             std::function<void(const QString&)> deleted) {
  std::optional<QString> problem;
  try {
    co_await link->helper<Deleted>(deleteChatArguments(chat.id));
  } catch (...) {
    problem = QString::fromLatin1(kCouldNotDelete) + failureText(std::current_exception());
  }
  if (problem) {
    if (page) page->setChatProblem(std::move(problem));
    co_return;
  }
  if (page) deleted(chat.id);
  co_await link->refresh();
}

QStringList without(QStringList list, const QString& entry) {
  // Takes out repeats too: chatHidden() can leave [a, a], and one chatShown() of a gives [].
  list.removeAll(entry);
  return list;
}

}  // namespace

std::optional<QString> renameTitle(const ChatInfo& chat, const QString& text) {
  const QString title = text.trimmed();
  // With the shown title "Fix build", the text "  Fix build " trims to the same title and gives
  // none, so renameChat() sends nothing.
  if (title.isEmpty() || title == chat.displayTitle()) return std::nullopt;
  return title;
}

QString deleteChatArguments(const QString& id) { return QStringLiteral("chats delete -id ") + q(id); }

HiddenItems pinToggled(HiddenItems items, const QString& id) {
  // From [a, b], toggling c gives [c, a, b] and toggling a gives [b].
  QStringList pinned = items.pinned.value_or(QStringList());
  // the newest pin comes first
  if (!pinned.removeOne(id)) pinned.prepend(id);
  // Removing the last pin leaves a present but empty list, not an absent one.
  items.pinned = std::move(pinned);
  return items;
}

HiddenItems chatHidden(HiddenItems items, const QString& id) {
  items.chats << id;
  return items;
}

HiddenItems projectHidden(HiddenItems items, const QString& path) {
  items.projects << path;
  return items;
}

HiddenItems chatShown(HiddenItems items, const QString& id) {
  items.chats = without(std::move(items.chats), id);
  return items;
}

HiddenItems projectShown(HiddenItems items, const QString& path) {
  items.projects = without(std::move(items.projects), path);
  return items;
}

HiddenItems everythingShown(const HiddenItems& items) {
  HiddenItems out;
  out.id = items.id;
  return out;
}

// ---- the page's steps

void HostDetailView::saveRename() {
  if (renaming_) renameChat(*renaming_, newName_);
  // Cleared last: renameChat() reads the chat through renaming_, and the task then has its own
  // copy.
  setRenaming(std::nullopt);
}

void HostDetailView::confirmDelete() {
  if (deleting_) deleteChat(*deleting_);
  setDeleting(std::nullopt);
}

void HostDetailView::renameChat(const ChatInfo& chat, const QString& text) {
  const std::optional<QString> title = renameTitle(chat, text);
  if (!title) return;
  // Nothing awaits the task: QCoro starts it at once, and it runs on after this returns.
  renameTask(QPointer<HostDetailView>(this), link_, chat, *title);
}

void HostDetailView::deleteChat(const ChatInfo& chat) {
  // the chat shown as an existing chat goes from the window with it
  auto deleted = [self = QPointer<HostDetailView>(this)](const QString& id) {
    if (!self || !self->selection_.get || !self->selection_.set) return;
    // The selection is read once the delete has succeeded, so a user who has moved to another chat
    // meanwhile keeps it.
    const std::optional<SessionTarget> now = self->selection_.get();
    if (now && now->resume == id) self->selection_.set(std::nullopt);
  };
  deleteTask(QPointer<HostDetailView>(this), link_, chat, std::move(deleted));
}

}  // namespace vl::app

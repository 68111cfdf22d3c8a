// The host page's chat actions: what a rename sends, the delete command, and the edits of
// a server's hidden items that pinning, hiding and the hidden-items sheet make. Rename and
// delete themselves are steps of HostDetailView (ChatActions.cpp), running in tasks that
// outlive the page.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "link/ChatRecords.h"
#include "store/Host.h"

namespace vl::app {

inline constexpr const char* kCouldNotRename = "Could not rename: ";
inline constexpr const char* kCouldNotDelete = "Could not delete: ";

// The title a rename of `chat` sends: `text` trimmed of white space and line breaks; none
// when that is empty or already the chat's shown title.
std::optional<QString> renameTitle(const ChatInfo& chat, const QString& text);

// The host agent's arguments that move a chat into its trash.
QString deleteChatArguments(const QString& id);

// Each returns the record with one change; the fields it does not name stay as they are.
// `pinned` (absent counts as empty) without the first `id`, or with `id` in front when it
// holds none.
HiddenItems pinToggled(HiddenItems items, const QString& id);
// One more entry, also when the same one is there already.
HiddenItems chatHidden(HiddenItems items, const QString& id);
HiddenItems projectHidden(HiddenItems items, const QString& path);
// Without any entry equal to `id` / `path`.
HiddenItems chatShown(HiddenItems items, const QString& id);
HiddenItems projectShown(HiddenItems items, const QString& path);
// Nothing hidden and no pinned list.
HiddenItems everythingShown(const HiddenItems& items);

}  // namespace vl::app

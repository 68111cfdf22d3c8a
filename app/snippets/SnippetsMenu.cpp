#include "snippets/SnippetsMenu.h"

#include <QQmlEngine>

#include "snippets/SnippetsSheet.h"
#include "store/HostStore.h"

namespace vl::app {

SnippetsMenu::SnippetsMenu(HostStore& store, Send send, QObject* parent)
    : QObject(parent), store_(store), send_(std::move(send)) {
  connect(&store_, &HostStore::snippetsChanged, this, &SnippetsMenu::titlesChanged);
}

SnippetsMenu::~SnippetsMenu() { delete sheet_; }

QStringList SnippetsMenu::titles() const {
  QStringList out;
  for (const Snippet& s : store_.snippets()) out << s.title();
  return out;
}

void SnippetsMenu::pick(int index) {
  if (index < 0 || index >= store_.snippets().size() || !send_) return;
  send_(store_.snippets()[index].text);
}

void SnippetsMenu::editSnippets() {
  if (sheet_) return;
  sheet_ = new SnippetsSheet(store_);
  QQmlEngine::setObjectOwnership(sheet_, QQmlEngine::CppOwnership);
  connect(sheet_, &SnippetsSheet::closed, this, &SnippetsMenu::closeSheet, Qt::QueuedConnection);
  emit sheetChanged();
}

void SnippetsMenu::closeSheet() {
  if (!sheet_) return;
  sheet_->deleteLater();
  sheet_ = nullptr;
  emit sheetChanged();
}

}  // namespace vl::app

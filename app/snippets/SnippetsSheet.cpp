#include "snippets/SnippetsSheet.h"

#include <QQmlEngine>
#include <QVariantMap>

#include "snippets/SnippetEditor.h"
#include "store/HostStore.h"

namespace vl::app {

SnippetsSheet::SnippetsSheet(HostStore& store, QObject* parent) : QObject(parent), store_(store) {
  // also the changes that a sync pass brings in
  connect(&store_, &HostStore::snippetsChanged, this, &SnippetsSheet::rowsChanged);
}

SnippetsSheet::~SnippetsSheet() { delete editor_; }

QVariantList SnippetsSheet::rows() const {
  QVariantList out;
  for (const Snippet& s : store_.snippets()) {
    QVariantMap row;
    row[QStringLiteral("id")] = s.id;
    row[QStringLiteral("title")] = s.title();
    row[QStringLiteral("detail")] = s.name.isEmpty() ? QString() : s.text;
    out << row;
  }
  return out;
}

bool SnippetsSheet::empty() const { return store_.snippets().isEmpty(); }

void SnippetsSheet::add() { edit(Snippet::make(QString(), QString())); }

void SnippetsSheet::open(int row) {
  if (row < 0 || row >= store_.snippets().size()) return;
  edit(store_.snippets()[row]);
}

void SnippetsSheet::edit(const Snippet& snippet) {
  closeEditor();
  bool exists = false;
  for (const Snippet& s : store_.snippets()) exists = exists || s.id == snippet.id;
  editor_ = new SnippetEditor(
      snippet, exists, [this](const Snippet& s) { store_.saveSnippet(s); },
      [this](const Snippet& s) { store_.removeSnippet(s.id); });
  QQmlEngine::setObjectOwnership(editor_, QQmlEngine::CppOwnership);
  // after the editor's own step has returned; a newer editor stays
  connect(
      editor_, &SnippetEditor::closed, this,
      [this, shown = editor_] {
        if (editor_ == shown) closeEditor();
      },
      Qt::QueuedConnection);
  emit editingChanged();
}

void SnippetsSheet::closeEditor() {
  if (!editor_) return;
  editor_->deleteLater();
  editor_ = nullptr;
  emit editingChanged();
}

void SnippetsSheet::removeRows(const QVariantList& positions) {
  // every position refers to the list as it was before the first removal
  const QList<Snippet> list = store_.snippets();
  QStringList ids;
  for (const QVariant& p : positions) {
    bool ok = false;
    const int i = p.toInt(&ok);
    if (ok && i >= 0 && i < list.size() && !ids.contains(list[i].id)) ids << list[i].id;
  }
  for (const QString& id : ids) store_.removeSnippet(id);
}

void SnippetsSheet::done() {
  closeEditor();
  emit closed();
}

}  // namespace vl::app

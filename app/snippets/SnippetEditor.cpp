#include "snippets/SnippetEditor.h"

#include "sessions/TextCut.h"

namespace vl::app {

SnippetEditor::SnippetEditor(Snippet snippet, bool exists, Action save, Action remove, QObject* parent)
    : QObject(parent), snippet_(std::move(snippet)), exists_(exists), save_(std::move(save)), remove_(std::move(remove)) {}

void SnippetEditor::setName(const QString& v) {
  if (v == snippet_.name) return;
  snippet_.name = v;
  emit changed();
}

void SnippetEditor::setText(const QString& v) {
  if (v == snippet_.text) return;
  snippet_.text = v;
  emit changed();
}

QString SnippetEditor::title() const {
  return exists_ ? QStringLiteral("Edit snippet") : QStringLiteral("New snippet");
}

bool SnippetEditor::canSave() const { return !snippet_.text.trimmed().isEmpty(); }

void SnippetEditor::save() {
  if (!canSave()) return;
  // the name loses its blanks and tabs; the text is kept exactly as typed
  setName(cutBlanksAndTabs(snippet_.name));
  if (save_) save_(snippet_);
  emit closed();
}

void SnippetEditor::remove() {
  if (remove_) remove_(snippet_);
  emit closed();
}

void SnippetEditor::cancel() { emit closed(); }

}  // namespace vl::app

#include "launch/PresetEditor.h"

#include <utility>

namespace vl::app {

PresetEditor::PresetEditor(NewPreset draft, Save save, QObject* parent)
    : QObject(parent), draft_(std::move(draft)), save_(std::move(save)) {}

void PresetEditor::setName(const QString& v) {
  if (v == draft_.name) return;
  draft_.name = v;
  emit changed();
}

void PresetEditor::setText(const QString& v) {
  if (v == draft_.text) return;
  draft_.text = v;
  emit changed();
}

QString PresetEditor::textPlaceholder() const {
  return draft_.target == LaunchPreset::Target::claude ? QStringLiteral("Options for Claude")
                                                       : QStringLiteral("Command to run");
}

bool PresetEditor::canSave() const {
  return !trimSpacesAndTabs(draft_.name).isEmpty() && !draft_.text.trimmed().isEmpty();
}

void PresetEditor::commit() {
  if (!canSave()) return;
  // Line breaks inside a name stay; only its spaces and tabs at the ends go.
  LaunchPreset preset = LaunchPreset::make(trimSpacesAndTabs(draft_.name), draft_.text.trimmed(), draft_.target);
  if (save_) save_(preset);
  emit closed();
}

void PresetEditor::cancel() { emit closed(); }

}  // namespace vl::app

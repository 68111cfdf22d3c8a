#include "launch/LaunchSheet.h"

#include <QFontDatabase>
#include <QPointer>
#include <QVariantMap>

#include <utility>

#include "launch/BuiltInPresets.h"
#include "link/ChatRecords.h"
#include "lock/AppLock.h"
#include "sessions/LaunchChoices.h"
#include "store/HostStore.h"
#include "store/OwnerCheck.h"

namespace vl::app {

namespace {

const QString kBypass = QStringLiteral("bypassPermissions");

void releaseLater(PresetEditor* editor) {
  if (editor) editor->deleteLater();
}

}  // namespace

LaunchSheet::LaunchSheet(HostStore& store, const QUuid& hostID, std::optional<QString> project, OwnerCheck& check,
                         QObject* parent)
    : QObject(parent),
      store_(store),
      hostID_(hostID),
      project_(std::move(project)),
      check_(check),
      presetEditor_(nullptr, &releaseLater) {
  // The rows follow the user's presets as they are saved, deleted or synced in.
  connect(&store_, &HostStore::presetsChanged, this, &LaunchSheet::changed);
}

LaunchSheet::~LaunchSheet() = default;

QString LaunchSheet::title() const {
  return project_ ? lastPathComponent(*project_) : QStringLiteral("How things start");
}

void LaunchSheet::setInherit(bool v) {
  if (v == inherit_) return;
  inherit_ = v;
  emit changed();
}

QString LaunchSheet::inheritFooter() const {
  if (!project_) return QString();
  return inherit_ ? QStringLiteral("This project follows the server's settings.")
                  : QStringLiteral("These settings apply to ") + lastPathComponent(*project_) + QStringLiteral(" only.");
}

QStringList LaunchSheet::permissionTitles() {
  QStringList out;
  for (const PermissionMode& m : permissionModes()) out << m.title;
  return out;
}

int LaunchSheet::permissionIndex() const {
  const QList<PermissionMode>& modes = permissionModes();
  for (qsizetype i = 0; i < modes.size(); ++i)
    if (modes[i].id == options_.permission) return int(i);
  return -1;
}

QString LaunchSheet::permissionDetail() const {
  const PermissionMode* m = permissionMode(options_.permission);
  return m ? m->detail : QString();
}

bool LaunchSheet::permissionWarns() const { return options_.permission == kBypass; }

void LaunchSheet::setClaudeArgs(const QString& v) { setFieldText(Target::claude, v); }
void LaunchSheet::setStartCommand(const QString& v) { setFieldText(Target::terminal, v); }
void LaunchSheet::setEnvText(const QString& v) { setFieldText(Target::env, v); }

void LaunchSheet::setHomeFolder(const QString& v) {
  if (v == options_.homeFolder) return;
  options_.homeFolder = v;
  emit changed();
}

QList<LaunchPreset> LaunchSheet::presetRow(Target target) const {
  QList<LaunchPreset> row;
  for (const LaunchPreset& p : builtInPresets())
    if (p.target == target) row << p;
  for (const LaunchPreset& p : store_.presets())
    if (p.target == target) row << p;
  return row;
}

QString LaunchSheet::fieldText(Target target) const {
  switch (target) {
    case Target::claude: return options_.claudeArgs;
    case Target::terminal: return options_.startCommand;
    case Target::env: return envText();
  }
  return QString();
}

void LaunchSheet::setFieldText(Target target, const QString& text) {
  QString* field = nullptr;
  switch (target) {
    case Target::claude: field = &options_.claudeArgs; break;
    case Target::terminal: field = &options_.startCommand; break;
    case Target::env: {
      // Emptied is none at once, not an empty text.
      std::optional<QString> env = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
      if (env == options_.env) return;
      options_.env = std::move(env);
      emit changed();
      return;
    }
  }
  if (!field || *field == text) return;
  *field = text;
  emit changed();
}

QVariantList LaunchSheet::chips(Target target) const {
  const QList<LaunchPreset> row = presetRow(target);
  const QString field = fieldText(target);
  QVariantList out;
  for (const LaunchPreset& p : row) {
    const bool on = p.isApplied(field, row);
    bool own = false;
    for (const LaunchPreset& saved : store_.presets()) own = own || saved.id == p.id;
    out << QVariantMap{{QStringLiteral("name"), p.name},
                       {QStringLiteral("label"), p.isTemplate && !on ? p.name + QStringLiteral("…") : p.name},
                       {QStringLiteral("on"), on},
                       {QStringLiteral("own"), own}};
  }
  return out;
}

QString LaunchSheet::argsProblem() const {
  // A project that follows the server saves none of the fields shown.
  if (!showOptions()) return QString();
  return options_.argsProblem().value_or(QString());
}

QString LaunchSheet::envProblem() const {
  if (!showOptions()) return QString();
  return options_.envProblem().value_or(QString());
}

QFont LaunchSheet::fixedFont() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

void LaunchSheet::load() {
  if (loaded_) return;
  const std::optional<Host> host = store_.host(hostID_);
  if (!host) return;
  loaded_ = true;
  const LaunchOptions server = host->launch.value_or(LaunchOptions{});
  if (project_ && host->projectLaunch && host->projectLaunch->contains(*project_)) {
    options_ = host->projectLaunch->value(*project_);
    inherit_ = false;
  } else {
    // Turning inherit off starts the project's own options from the server's.
    options_ = server;
    inherit_ = true;
  }
  emit changed();
}

void LaunchSheet::askOwner(const char* reason, bool guard, void (*apply)(LaunchOptions&)) {
  AppLock::confirmRisky(check_, QString::fromLatin1(reason),
                        [self = QPointer<LaunchSheet>(this), guard, apply](OwnerCheck::Outcome outcome) {
                          // A sheet that is gone or closed keeps nothing of a late answer.
                          if (!self || self->closed_) return;
                          if (outcome == OwnerCheck::Outcome::granted) apply(self->options_);
                          // A refusal says why under the choice; a cancel needs no word.
                          const char* change = guard ? kGuardOffChange : kBypassChange;
                          self->setOwnerProblem(guard, AppLock::whyNot(outcome, QString::fromUtf8(change)));
                          // Also when refused: the picker or switch shows the value it had again.
                          emit self->changed();
                        });
}

void LaunchSheet::setOwnerProblem(bool guard, QString text) {
  if (ownerProblemOnGuard_ == guard && ownerProblem_ == text) return;
  ownerProblemOnGuard_ = guard;
  ownerProblem_ = std::move(text);
  emit changed();
}

void LaunchSheet::setPermission(const QString& id) {
  // any new choice starts without the note of the last refusal
  setOwnerProblem(false, QString());
  if (id == kBypass && options_.permission != kBypass) {
    askOwner(kBypassReason, false, [](LaunchOptions& o) { o.permission = kBypass; });
    return;
  }
  if (id == options_.permission) return;
  options_.permission = id;
  emit changed();
}

void LaunchSheet::choosePermission(int row) {
  if (row >= 0 && row < permissionModes().size()) setPermission(permissionModes()[row].id);
}

void LaunchSheet::setGuard(bool on) {
  setOwnerProblem(false, QString());
  if (on) {
    // On is stored as none, not as true.
    if (!options_.guardRisky) return;
    options_.guardRisky.reset();
    emit changed();
    return;
  }
  if (options_.guardRisky == false) return;
  askOwner(kGuardOffReason, true, [](LaunchOptions& o) { o.guardRisky = false; });
}

std::optional<LaunchPreset> LaunchSheet::chipAt(const QString& target, int index) const {
  const std::optional<Target> t = LaunchPreset::targetNamed(target);
  if (!t) return std::nullopt;
  const QList<LaunchPreset> row = presetRow(*t);
  if (index < 0 || index >= row.size()) return std::nullopt;
  return row[index];
}

void LaunchSheet::tapChip(const QString& target, int index) {
  const std::optional<LaunchPreset> p = chipAt(target, index);
  if (!p) return;
  setFieldText(p->target, p->toggle(fieldText(p->target), presetRow(p->target)));
}

void LaunchSheet::deletePreset(const QString& target, int index) {
  const std::optional<LaunchPreset> p = chipAt(target, index);
  if (!p) return;
  for (const LaunchPreset& saved : store_.presets()) {
    if (saved.id != p->id) continue;
    store_.removePreset(*p);
    return;
  }
}

void LaunchSheet::saveAsOwn(const QString& target) {
  if (const std::optional<Target> t = LaunchPreset::targetNamed(target)) saveAsOwn(*t);
}

void LaunchSheet::saveAsOwn(Target target) {
  closeEditor();
  newPreset_ = NewPreset{target, fieldText(target), QString()};
  presetEditor_.reset(new PresetEditor(*newPreset_, [this](const LaunchPreset& p) { store_.savePreset(p); }));
  connect(presetEditor_.get(), &PresetEditor::closed, this, &LaunchSheet::closeEditor);
  emit presetEditorChanged();
}

void LaunchSheet::closeEditor() {
  if (!newPreset_ && !presetEditor_) return;
  newPreset_.reset();
  presetEditor_.reset();
  emit presetEditorChanged();
}

void LaunchSheet::save() {
  if (closed_) return;
  // The problem is already shown under its field; the sheet and its texts stay.
  if (!canSave()) return;
  std::optional<Host> host = store_.host(hostID_);
  if (!host) {
    close();
    return;
  }
  if (options_.env) {
    options_.env = options_.env->trimmed();
    if (options_.env->isEmpty()) options_.env.reset();
  }
  options_.claudeArgs = options_.claudeArgs.trimmed();
  options_.startCommand = options_.startCommand.trimmed();
  options_.homeFolder = options_.homeFolder.trimmed();
  if (project_) {
    QMap<QString, LaunchOptions> table = host->projectLaunch.value_or(QMap<QString, LaunchOptions>{});
    if (inherit_) {
      table.remove(*project_);
    } else {
      options_.homeFolder.clear();
      table.insert(*project_, options_);
    }
    host->projectLaunch = table.isEmpty() ? std::nullopt : std::optional(table);
  } else {
    host->launch = options_ == LaunchOptions{} ? std::nullopt : std::optional(options_);
  }
  emit changed();
  store_.saveHost(*host);
  close();
}

void LaunchSheet::cancel() { close(); }

void LaunchSheet::close() {
  if (closed_) return;
  closed_ = true;
  closeEditor();
  emit closed();
}

}  // namespace vl::app

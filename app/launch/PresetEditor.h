// The small editor that saves a chip row's field text as a launch preset of the user's own.
// It edits a draft; Save hands the finished preset to its caller and closes.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "store/LaunchOptions.h"

namespace vl::app {

// A preset being written before it is saved.
struct NewPreset {
  LaunchPreset::Target target = LaunchPreset::Target::claude;
  QString text;
  QString name;

  bool operator==(const NewPreset&) const = default;
  // The target's raw name: at most one draft per target is open.
  QString identity() const { return LaunchPreset::targetName(target); }
};

class PresetEditor : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(PresetEditorController)
  QML_UNCREATABLE("made by its launch sheet")
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
  Q_PROPERTY(QString textPlaceholder READ textPlaceholder CONSTANT)
  Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

 public:
  using Save = std::function<void(const LaunchPreset&)>;

  PresetEditor(NewPreset draft, Save save, QObject* parent = nullptr);

  const NewPreset& draft() const { return draft_; }
  QString name() const { return draft_.name; }
  void setName(const QString& v);
  QString text() const { return draft_.text; }
  void setText(const QString& v);
  QString textPlaceholder() const;
  // A name besides spaces and tabs, and a text besides white space.
  bool canSave() const;

  // Saves a new preset (fresh id, no group, no template) and closes; nothing while Save is
  // not allowed.
  Q_INVOKABLE void commit();
  Q_INVOKABLE void cancel();

 signals:
  void changed();
  // The editor should close (Save or Cancel).
  void closed();

 private:
  NewPreset draft_;
  Save save_;
};

}  // namespace vl::app

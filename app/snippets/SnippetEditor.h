// The editor of one snippet: its name and text as typed, whether it is stored already, and
// the save and delete steps, which go to the actions its sheet gives it.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "store/Snippet.h"

namespace vl::app {

class SnippetEditor : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SnippetEditorController)
  QML_UNCREATABLE("made by its snippets sheet")
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
  Q_PROPERTY(bool exists READ exists CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

 public:
  using Action = std::function<void(const Snippet&)>;

  SnippetEditor(Snippet snippet, bool exists, Action save, Action remove, QObject* parent = nullptr);

  const Snippet& snippet() const { return snippet_; }
  QString name() const { return snippet_.name; }
  QString text() const { return snippet_.text; }
  void setName(const QString& v);
  void setText(const QString& v);
  bool exists() const { return exists_; }
  QString title() const;
  // Something other than white space and line breaks in the text.
  bool canSave() const;

  // Each ends with `closed`.
  Q_INVOKABLE void save();
  Q_INVOKABLE void remove();
  Q_INVOKABLE void cancel();

 signals:
  void changed();
  void closed();

 private:
  Snippet snippet_;
  bool exists_;
  Action save_;
  Action remove_;
};

}  // namespace vl::app

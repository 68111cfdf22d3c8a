// The "Snippets" sheet: the store's snippets as rows, live, the editor of the one being
// added or opened, and deleting rows by their positions.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "bridge/Wording.h"
#include "snippets/SnippetEditor.h"

namespace vl::app {

class HostStore;
struct Snippet;

class SnippetsSheet : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SnippetsSheetController)
  QML_UNCREATABLE("made by the session page over the store")
  Q_PROPERTY(QString hint READ hint CONSTANT)
  // One row per snippet in the store's order: "id", "title", and "detail" (the text, only
  // when the snippet has a name; else empty).
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(bool empty READ empty NOTIFY rowsChanged)
  Q_PROPERTY(vl::app::SnippetEditor* editor READ editor NOTIFY editingChanged)

 public:
  // What the sheet says while nothing is saved.
  static QString hint() { return wording(Wording::snippetsHint); }
  // `store` must outlive the sheet.
  explicit SnippetsSheet(HostStore& store, QObject* parent = nullptr);
  ~SnippetsSheet() override;

  QVariantList rows() const;
  bool empty() const;
  SnippetEditor* editor() const { return editor_; }

  // "Add": a new snippet with a fresh id, only in the editor until it is saved.
  Q_INVOKABLE void add();
  // A row clicked: its snippet into the editor.
  Q_INVOKABLE void open(int row);
  // The snippets at these positions of the current list, each removed by its id.
  Q_INVOKABLE void removeRows(const QVariantList& positions);
  // "Done".
  Q_INVOKABLE void done();

 signals:
  void rowsChanged();
  void editingChanged();
  void closed();

 private:
  void edit(const Snippet& snippet);
  void closeEditor();

  HostStore& store_;
  SnippetEditor* editor_ = nullptr;
};

}  // namespace vl::app

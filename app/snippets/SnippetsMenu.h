// The session page's snippets menu: the store's snippet titles, live, a pick that hands the
// snippet's text to the page's send step, and "Edit snippets", which opens the sheet.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

// the typed sheet property needs the whole class in the generated code only
Q_MOC_INCLUDE("snippets/SnippetsSheet.h")

namespace vl::app {

class HostStore;
class SnippetsSheet;

class SnippetsMenu : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the session page over the store")
  Q_PROPERTY(QStringList titles READ titles NOTIFY titlesChanged)
  Q_PROPERTY(vl::app::SnippetsSheet* sheet READ sheet NOTIFY sheetChanged)

 public:
  using Send = std::function<void(const QString& text)>;

  // `store` must outlive the menu.
  SnippetsMenu(HostStore& store, Send send, QObject* parent = nullptr);
  ~SnippetsMenu() override;

  QStringList titles() const;
  SnippetsSheet* sheet() const { return sheet_; }

  // The snippet at that position of the store's list.
  Q_INVOKABLE void pick(int index);
  // "Edit snippets".
  Q_INVOKABLE void editSnippets();
  // The sheet was dismissed.
  Q_INVOKABLE void closeSheet();

 signals:
  void titlesChanged();
  void sheetChanged();

 private:
  HostStore& store_;
  Send send_;
  SnippetsSheet* sheet_ = nullptr;
};

}  // namespace vl::app

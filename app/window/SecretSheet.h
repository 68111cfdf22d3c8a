// A sheet that asks for one pasted secret (an API key, a token) under a title the caller
// gives, and hands it to the caller's save action. The value lives only in the view's
// secure field: this object never holds, shows or logs it.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace vl::app {

class SecretSheet : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SecretSheetController)
  QML_UNCREATABLE("made by the host page for one secret")
  Q_PROPERTY(QString title READ title CONSTANT)

 public:
  using Save = std::function<void(QString)>;

  // `dismiss` closes the sheet; it is called after `save`, or alone on "Cancel".
  SecretSheet(QString title, Save save, std::function<void()> dismiss, QObject* parent = nullptr);

  // What "Save" hands on: the value without white space and line breaks at its ends.
  static QString trimmed(const QString& value);
  // Whether "Save" is enabled: the trimmed value is not empty and holds no white space and
  // no control character (neither can stand in the host agent's environment file).
  static bool savable(const QString& value);

  const QString& title() const { return title_; }
  Q_INVOKABLE bool canSave(const QString& value) const { return savable(value); }
  // "Save": the trimmed value to the save action, then the sheet closes; nothing while
  // "Save" is disabled.
  Q_INVOKABLE void save(QString value);
  // "Cancel": the sheet closes and nothing is saved.
  Q_INVOKABLE void cancel();

 private:
  QString title_;
  Save save_;
  std::function<void()> dismiss_;
};

}  // namespace vl::app

// The first-run view's controller: the three form texts, what "Connect" needs, and the one
// new record each button builds. It hands that record to its caller and saves nothing; the
// fields keep what was typed.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "store/Host.h"

namespace vl::app {

class WelcomeView : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(WelcomeController)
  Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY fieldsChanged)
  Q_PROPERTY(QString user READ user WRITE setUser NOTIFY fieldsChanged)
  Q_PROPERTY(QString port READ port WRITE setPort NOTIFY fieldsChanged)
  Q_PROPERTY(bool canConnect READ canConnect NOTIFY fieldsChanged)
  // Work on this computer is offered only outside a sandbox; read as the view is made.
  Q_PROPERTY(bool offersThisComputer READ offersThisComputer CONSTANT)
  Q_PROPERTY(QString codeOnThisComputer READ codeOnThisComputer CONSTANT)
  Q_PROPERTY(QString useThisComputer READ useThisComputer CONSTANT)
  Q_PROPERTY(QString keyNote READ keyNote CONSTANT)
  Q_PROPERTY(QString homeComputer READ homeComputer CONSTANT)

 public:
  explicit WelcomeView(QObject* parent = nullptr);

  QString address() const { return address_; }
  QString user() const { return user_; }
  QString port() const { return port_; }
  void setAddress(const QString& v);
  void setUser(const QString& v);
  void setPort(const QString& v);
  bool canConnect() const;
  bool offersThisComputer() const { return offersThisComputer_; }

  static QString codeOnThisComputer();
  static QString useThisComputer();
  static QString keyNote();
  static QString homeComputer();

  // The buttons: each builds one record and hands it to `add` once.
  Q_INVOKABLE void connectServer();
  Q_INVOKABLE void chooseThisComputer();

  // The records: the server the form describes, and this computer for its login name.
  static Host serverFrom(const QString& address, const QString& user, const QString& port);
  static Host thisComputer();
  // The Port text's number: blanks and tabs cut, then read as the host editor reads it.
  static int64_t portFrom(const QString& text);

 signals:
  void fieldsChanged();
  // The caller's action; `host` holds a vl::app::Host.
  void add(const QVariant& host);

 private:
  QString address_;
  QString user_;
  QString port_ = QStringLiteral("22");
  bool offersThisComputer_;
};

}  // namespace vl::app

// The setup object of a sheet's Qt Quick Test program: gives the QML tests the
// program's factory object under its name, and the sheet's address as `sheetUrl`.
// A program derives from it and owns the factory.
#pragma once

#include <QObject>
#include <QString>

class QQmlEngine;

class SheetTestSetup : public QObject {
  Q_OBJECT
 public:
  SheetTestSetup(QString name, QObject* factory, QString sheetUrl);

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine);

 private:
  QString name_;
  QObject* factory_;
  QString sheetUrl_;
};

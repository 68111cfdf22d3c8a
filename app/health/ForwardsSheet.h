// The server's port forwards: opens a forward through the link and lists the ones the link
// holds, which outlive the sheet and end with the link's connection. Its state starts with
// empty port and host texts, no problem and nothing being done; the rows follow the link's
// published list.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include <QCoro/QCoroTask>

#include "health/ServerSheet.h"

namespace vl::app {

class ForwardsSheet : public vl::app::ServerSheet {
  Q_OBJECT
  QML_NAMED_ELEMENT(ForwardsSheetController)
  QML_UNCREATABLE("the port forwards sheet is made by the program")
  Q_PROPERTY(QString portText READ port WRITE setPort NOTIFY changed)
  Q_PROPERTY(QString hostText READ host WRITE setHost NOTIFY changed)
  // undefined when there is none
  Q_PROPERTY(QVariant problem READ problemValue NOTIFY changed)
  Q_PROPERTY(bool working READ working NOTIFY changed)
  // Open's button: its title, and whether it can be pressed (not while working, and only
  // for a port text that reads as a whole number; Open itself checks the range).
  Q_PROPERTY(QString openTitle READ openTitle NOTIFY changed)
  Q_PROPERTY(bool canOpen READ canOpen NOTIFY changed)
  // "Open now": one map per forward of the link, in its order: id, localPort, address
  // ("localhost:" and the local port) and target ("to " host ":" port).
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)

 public:
  explicit ForwardsSheet(std::shared_ptr<HostLink> link, QObject* parent = nullptr);

  const QString& port() const { return port_; }
  const QString& host() const { return host_; }
  const std::optional<QString>& problem() const { return problem_; }
  bool working() const { return working_; }
  QVariant problemValue() const;
  QString openTitle() const;
  bool canOpen() const;
  QVariantList rows() const;

  void setPort(const QString& v);
  void setHost(const QString& v);

  // The other-machine text without the tab and the Unicode space separators at its ends;
  // line breaks stay.
  static QString trimHost(const QString& text);

  // Checks the port, then opens the forward in a task of its own; a bad port only sets
  // the problem. Does nothing while an Open runs.
  Q_INVOKABLE void open();
  // Puts "localhost:" and the port on the clipboard, alone and as plain text.
  Q_INVOKABLE void copy(qint64 localPort);
  // Closes the link's forward(s) with this id; an id the link no longer lists changes nothing.
  Q_INVOKABLE void close(qint64 id);

 signals:
  void changed();
  void rowsChanged();

 private:
  static QCoro::Task<void> run(QPointer<ForwardsSheet> sheet, std::shared_ptr<HostLink> link, QString host,
                               int port);

  QString port_;
  QString host_;
  std::optional<QString> problem_;
  bool working_ = false;
};

}  // namespace vl::app

// What every server sheet shares: the server's link, its title, the smallest size it is
// shown at, and the "Done" that closes it. The sheets themselves fill in their content.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace vl::app {

class HostLink;

class ServerSheet : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(int minimumWidth READ minimumWidth CONSTANT)
  Q_PROPERTY(int minimumHeight READ minimumHeight CONSTANT)

 public:
  ServerSheet(std::shared_ptr<HostLink> link, QString title, int minimumWidth, int minimumHeight,
              QObject* parent = nullptr);
  ~ServerSheet() override;

  const std::shared_ptr<HostLink>& link() const { return link_; }
  const QString& title() const { return title_; }
  int minimumWidth() const { return minimumWidth_; }
  int minimumHeight() const { return minimumHeight_; }

  // "Done": the presenter closes the sheet.
  Q_INVOKABLE void done();

 signals:
  void closed();

 private:
  std::shared_ptr<HostLink> link_;
  QString title_;
  int minimumWidth_;
  int minimumHeight_;
};

}  // namespace vl::app

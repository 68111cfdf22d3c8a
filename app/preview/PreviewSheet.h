// The web preview of a site on the server: a port forward of the sheet's own from this
// computer to a port on the server's loopback, shown in an embedded browser. The forward
// lives exactly as long as the sheet shows it: the next Open and the sheet's going away
// close it. The port text is the setting "preview.lastPort", written on every edit.
//
// Open never waits for an earlier one: each has a generation, and a forward that answers
// for an older generation, or after the sheet has gone, is closed as it arrives, so the
// sheet never leaves a listener that it does not hold.
#pragma once

#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "health/ServerSheet.h"

namespace vl::app {

class SSHConnection;
class UserSettings;

class PreviewSheet : public vl::app::ServerSheet {
  Q_OBJECT
  QML_NAMED_ELEMENT(PreviewSheetController)
  QML_UNCREATABLE("the preview sheet is made by the program")
  Q_PROPERTY(QString portText READ portText WRITE setPortText NOTIFY changed)
  // undefined when there is none
  Q_PROPERTY(QVariant problem READ problemValue NOTIFY changed)
  Q_PROPERTY(bool hasForward READ hasForward NOTIFY changed)
  // "http://127.0.0.1:" and the forward's local port and "/"; empty without a forward
  Q_PROPERTY(QString address READ address NOTIFY changed)
  Q_PROPERTY(int reloadToken READ reloadToken NOTIFY changed)
  // Why the page did not load, in a sentence; undefined while it loads or has loaded.
  Q_PROPERTY(QVariant pageProblem READ pageProblemValue NOTIFY changed)

 public:
  struct Held {
    int64_t id = -1;  // negative: nothing to close (This Computer)
    int64_t localPort = 0;
    bool operator==(const Held&) const = default;
  };


  // `settings` must outlive the sheet.
  PreviewSheet(std::shared_ptr<HostLink> link, UserSettings& settings, QObject* parent = nullptr);
  // Closes the forward it holds.
  ~PreviewSheet() override;

  QString portText() const;
  void setPortText(const QString& v);
  const std::optional<QString>& problem() const { return problem_; }
  QVariant problemValue() const;
  const std::optional<Held>& forward() const { return forward_; }
  bool hasForward() const { return forward_.has_value(); }
  QString address() const;
  int reloadToken() const { return reloadToken_; }
  const std::optional<QString>& pageProblem() const { return pageProblem_; }
  QVariant pageProblemValue() const;
  // The page view's report of its load: failed gets no answer from the site (no reply at
  // all, not an HTTP error page of the site's own), loaded any other end.
  Q_INVOKABLE void pageFailed();
  Q_INVOKABLE void pageLoaded();

  // Checks the port (a bad one only sets the problem), closes the held forward and asks
  // for a new one to the server's 127.0.0.1 in a task of its own.
  Q_INVOKABLE void open();
  // The reload button: raises the token while a forward is held.
  Q_INVOKABLE void reload();
  // The view went away: the held forward closes, and one still on its way closes as it comes.
  void disappeared() override;

 signals:
  void changed();

 private:
  static QCoro::Task<void> run(QPointer<PreviewSheet> sheet, std::shared_ptr<HostLink> link, int port,
                               uint64_t generation);
  void closeHeld();

  UserSettings& settings_;
  std::optional<QString> problem_;
  std::optional<QString> pageProblem_;
  // the held forward's port on the server, and the connection it runs through (it ends with it)
  int heldPort_ = 0;
  std::shared_ptr<SSHConnection> heldThrough_;
  std::optional<Held> forward_;
  int reloadToken_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace vl::app

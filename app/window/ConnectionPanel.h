// The panel the server page lays over its content while the link is stopped: chosen from
// the link's state and redrawn with it. A first connection asks to trust the presented key,
// a changed host identity stops (the host editor's "Forget host identity" is the way on), a
// refused sign-in shows the SignInRefusedCard, a failure offers "Try again". Idle,
// connecting and connected show none. The QML panel (qml/ConnectionPanel.qml) binds to it.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "link/HostLink.h"
#include "window/SignInRefusedCard.h"

namespace vl::app {

class Clock;
class HostStore;

class ConnectionPanel : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ConnectionPanelController)
  QML_UNCREATABLE("made by the host page for its server")
  // The state case the panel is for ("confirmHostKey", "hostKeyChanged", "signInRefused",
  // "failed"); empty: no panel.
  Q_PROPERTY(QString kind READ kind NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  // The key lines under the text: type and fingerprint on two lines, the changed identity's
  // fingerprint alone, or empty.
  Q_PROPERTY(QString keyText READ keyText NOTIFY changed)
  Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
  Q_PROPERTY(vl::app::SignInRefusedCard* card READ card NOTIFY cardChanged)

 public:
  // `store` and `clock` must outlive the panel; the link is shared.
  ConnectionPanel(std::shared_ptr<HostLink> link, HostStore& store, Clock& clock, QObject* parent = nullptr);
  ~ConnectionPanel() override;

  QString kind() const;
  QString title() const;
  QString symbol() const;
  QString text() const;
  QString keyText() const;
  QString buttonText() const;
  // The card while the link refuses this device; it lives as long as that refusal.
  SignInRefusedCard* card() const { return card_; }

  // The panel's button: "Trust and connect" or "Try again".
  Q_INVOKABLE void act();
  // Pins the offered key, on a first connection only.
  Q_INVOKABLE void trust();
  // One refresh; one that runs already makes this do nothing.
  Q_INVOKABLE void tryAgain();

 signals:
  void changed();
  void cardChanged();

 private:
  void stateChanged();

  std::shared_ptr<HostLink> link_;
  HostStore& store_;
  Clock& clock_;
  SignInRefusedCard* card_ = nullptr;
};

}  // namespace vl::app

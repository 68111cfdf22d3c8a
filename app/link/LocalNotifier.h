// Local notifications: the app's one way of telling the user about something on a server
// (a chat that finished or waits for an OK, news on a server's health) while they look
// elsewhere. Posts only while the setting "alertsEnabled" is on.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace vl::app {

class UserSettings;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification at once, with the default sound; one with the identifier of an
  // earlier one takes its place. Nothing is reported back: a notification that cannot be
  // shown is dropped.
  virtual void notifyLocal(const QString& title, const QString& body, const QString& identifier) = 0;
};

// The desktop's notification service (org.freedesktop.Notifications) on one bus. GUI thread.
class LocalNotifier : public QObject, public Notifier {
  Q_OBJECT

 public:
  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kSound = "message-new-instant";

  // `settings` must outlive the notifier.
  LocalNotifier(QDBusConnection bus, const UserSettings& settings, QObject* parent = nullptr);

  // The session bus and the app's own settings; made on first use, never released.
  static LocalNotifier& shared();

  void notifyLocal(const QString& title, const QString& body, const QString& identifier) override;

  // Whether a notification server answers GetServerInformation on `bus`: the one sign on
  // Linux that alerts can be shown. `done` gets the answer later, on the GUI thread (false
  // at once without a bus), and never once `context` is gone.
  static void askServer(const QDBusConnection& bus, QObject* context, std::function<void(bool)> done);

  // "&", "<" and ">" as entities, for a server that reads bodies as markup.
  static QString escapeMarkup(const QString& body);

 private:
  struct Post {
    QString title;
    QString body;
    QString identifier;
  };
  // Sends the first waiting post: one at a time, so a second post with an identifier finds
  // the id the service gave the first.
  void sendNext();
  void notify(const Post& post, bool markup);
  void finished();

  QDBusConnection bus_;
  const UserSettings& settings_;
  QList<Post> waiting_;
  bool sending_ = false;
  // The service's id of the last notification of each identifier.
  QHash<QString, uint32_t> ids_;
};

}  // namespace vl::app

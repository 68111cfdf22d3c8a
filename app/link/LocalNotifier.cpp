#include "link/LocalNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include "store/UserSettings.h"

namespace vl::app {

namespace {
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Velmora";
// The service's own choice of how long a notification stays.
constexpr int32_t kServerDefaultExpiry = -1;

QDBusMessage call(const char* method) {
  return QDBusMessage::createMethodCall(QString::fromLatin1(LocalNotifier::kService),
                                        QString::fromLatin1(LocalNotifier::kPath), QString::fromLatin1(kInterface),
                                        QString::fromLatin1(method));
}
}  // namespace

LocalNotifier::LocalNotifier(QDBusConnection bus, const UserSettings& settings, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), settings_(settings) {}

LocalNotifier& LocalNotifier::shared() {
  static UserSettings* settings = new UserSettings();
  static LocalNotifier* notifier = new LocalNotifier(QDBusConnection::sessionBus(), *settings);
  return *notifier;
}

void LocalNotifier::askServer(const QDBusConnection& bus, QObject* context, std::function<void(bool)> done) {
  if (!bus.isConnected()) {
    QTimer::singleShot(0, context, [done = std::move(done)] { done(false); });
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call("GetServerInformation")), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [done = std::move(done)](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     done(!w->isError());
                   });
}

QString LocalNotifier::escapeMarkup(const QString& body) {
  QString out;
  out.reserve(body.size());
  for (QChar c : body) {
    if (c == u'&')
      out += QStringLiteral("&amp;");
    else if (c == u'<')
      out += QStringLiteral("&lt;");
    else if (c == u'>')
      out += QStringLiteral("&gt;");
    else
      out += c;
  }
  return out;
}

void LocalNotifier::notifyLocal(const QString& title, const QString& body, const QString& identifier) {
  if (!settings_.alertsEnabled()) return;
  waiting_.push_back(Post{title, body, identifier});
  if (!sending_) sendNext();
}

void LocalNotifier::sendNext() {
  if (waiting_.isEmpty()) return;
  if (!bus_.isConnected()) {
    waiting_.clear();
    return;
  }
  sending_ = true;
  // Asked for every post: the service may have been replaced since the last one.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call("GetCapabilities")), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<QStringList> caps = *w;
    if (caps.isError()) {
      // no service on the bus: the post is dropped
      finished();
      return;
    }
    notify(waiting_.front(), caps.value().contains(QStringLiteral("body-markup")));
  });
}

void LocalNotifier::notify(const Post& post, bool markup) {
  QDBusMessage m = call("Notify");
  const QVariantMap hints{{QStringLiteral("sound-name"), QString::fromLatin1(kSound)}};
  m << QString::fromLatin1(kAppName) << ids_.value(post.identifier, 0u) << QString() << post.title
    << (markup ? escapeMarkup(post.body) : post.body) << QStringList() << hints << kServerDefaultExpiry;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(m), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, identifier = post.identifier](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<uint32_t> id = *w;
            if (!id.isError()) ids_.insert(identifier, id.value());
            finished();
          });
}

void LocalNotifier::finished() {
  waiting_.pop_front();
  sending_ = false;
  sendNext();
}

}  // namespace vl::app

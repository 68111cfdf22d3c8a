// One saved server, and the chats and projects hidden on its page.
#pragma once

#include <QList>
#include <QObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

#include "store/Json.h"
#include "store/LaunchOptions.h"

namespace vl::app {

struct Host {
  Q_GADGET
  Q_PROPERTY(QUuid id MEMBER id)
  Q_PROPERTY(QString name MEMBER name)

 public:
  enum class Network { system, tailnet };
  enum class Auth { tailscale, deviceKey, password, importedKey };
  static constexpr const char* kKind = "host";

  QUuid id = QUuid::createUuid();
  QString name;
  QString hostname;
  int64_t port = 22;
  QString user;
  Network network = Network::system;
  Auth auth = Auth::tailscale;
  std::optional<QString> pinnedHostKey;      // base64 of the confirmed host key
  std::optional<QString> pinnedFingerprint;  // its SHA-256 fingerprint, set together
  bool persistent = true;                    // terminals live on in tmux
  std::optional<QString> group;              // sidebar group
  std::optional<QUuid> jumpHostID;           // another saved host to connect through
  std::optional<LaunchOptions> launch;
  std::optional<QMap<QString, LaunchOptions>> projectLaunch;  // by project folder
  std::optional<bool> local;                 // true only for this computer

  bool operator==(const Host&) const = default;

  // The name, else for this computer its name (or the fallback wording), else the address.
  QString displayName() const;
  // The options of the project at that folder when it has its own, else the server's,
  // else the defaults.
  LaunchOptions launchOptions(const std::optional<QString>& projectPath = std::nullopt) const;

  Json toJson() const;
  static Host fromJson(const Json& v);

  static QString networkName(Network n);
  static std::optional<Network> networkNamed(const QString& raw);
  static QList<Network> allNetworks();
  static QString authName(Auth a);
  static std::optional<Auth> authNamed(const QString& raw);
  static QList<Auth> allAuths();
};

size_t qHash(const Host& h, size_t seed = 0);

struct HiddenItems {
  static constexpr const char* kKind = "hidden";

  QString id;  // "hidden-" + the host's id in upper case
  QStringList chats;
  QStringList projects;
  std::optional<QStringList> pinned;

  bool operator==(const HiddenItems&) const = default;

  static HiddenItems emptyFor(const QUuid& hostID);

  Json toJson() const;
  static HiddenItems fromJson(const Json& v);
};

}  // namespace vl::app

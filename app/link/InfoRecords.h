// The host agent's replies to "info", "repos", "chats list" and "chats read": read-only
// values decoded from one reply line. Keys a record does not name ("ok", "host", an
// agent's further keys, a message's "at") are ignored.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "link/ChatRecords.h"
#include "store/Json.h"

namespace vl::app {

// One outside program found on the server.
struct ToolInfo {
  Q_GADGET
  Q_PROPERTY(QString path MEMBER path)
  Q_PROPERTY(QVariant version READ versionValue)

 public:
  QString path;
  std::optional<QString> version;  // reported for the coding agents only

  bool operator==(const ToolInfo&) const = default;
  QVariant versionValue() const { return optionalText(version); }

  static ToolInfo fromJson(const Json& v);
};

// Reply of "info".
struct HostInfo {
  Q_GADGET
  Q_PROPERTY(QString version MEMBER version)
  Q_PROPERTY(QString os MEMBER os)
  Q_PROPERTY(QString arch MEMBER arch)
  Q_PROPERTY(QString home MEMBER home)
  Q_PROPERTY(QVariantMap tools READ toolValues)
  Q_PROPERTY(QVariantMap signedIn READ signedInValues)
  Q_PROPERTY(QVariant storedKeys READ storedKeysValue)

 public:
  QString version;
  QString os;
  QString arch;
  QString home;
  QMap<QString, ToolInfo> tools;  // by program name; a map, so the reply's order does not count
  QMap<QString, bool> signedIn;   // by provider id
  std::optional<QStringList> storedKeys;  // in the reply's order

  bool operator==(const HostInfo&) const = default;
  QVariantMap toolValues() const;
  QVariantMap signedInValues() const;
  QVariant storedKeysValue() const { return optionalValue(storedKeys); }

  static HostInfo fromJson(const Json& v);
};

// Where a coding agent stands on a server, as every page shows it.
enum class AgentSetup {
  unknown,       // the server's info is not in yet
  notInstalled,  // the login shell finds no such program
  notSignedIn,
  ready,
};

// From the server's info; `agentSaid`, when given, is what the agent itself showed of its
// sign-in in a chat since that info came, and counts over the info's own guess.
AgentSetup agentSetupOf(const std::optional<HostInfo>& info, const QString& provider,
                        std::optional<bool> agentSaid = std::nullopt);

// An agent in "repos".
struct AgentSummary {
  QString id;
  QString status;
  QString dir;

  static AgentSummary fromJson(const Json& v);
};

// Reply of "repos".
struct HelperRepos {
  struct Repo {
    QString path;
    QString branch;
    int64_t dirty = 0;

    static Repo fromJson(const Json& v);
  };

  QList<Repo> repos;
  QStringList sessions;
  QList<AgentSummary> agents;

  static HelperRepos fromJson(const Json& v);
};

// Reply of "chats list".
struct HelperChats {
  QList<ChatInfo> chats;  // newest first

  static HelperChats fromJson(const Json& v);
};

// Reply of "chats read".
struct HelperChatMessages {
  struct Message {
    QString role;
    QString text;

    static Message fromJson(const Json& v);
  };

  QList<Message> messages;  // oldest first
  bool truncated = false;
  std::optional<QString> model;

  static HelperChatMessages fromJson(const Json& v);
};

}  // namespace vl::app

/*
 * Converts host and hidden-item records to and from JSON, and works out a host's display name,
 * launch options and hash. Reading goes through JsonFields, and an unknown network or auth text
 * ends it with a DecodeError instead of a default. Each enum has one function that gives its
 * texts, and the reverse lookup searches that function's results, so writing and reading agree.
 */
#include "store/Host.h"

#include <QHashFunctions>

#include "bridge/Wording.h"
#include "store/ComputerName.h"

namespace vl::app {

namespace {

// Mixes a 1 before a set value and a lone 0 for an unset one, so an unset group and a group set to
// "" feed the hash different input.
template <typename T>
size_t hashOptional(size_t seed, const std::optional<T>& v) {
  return v ? qHashMulti(seed, 1, *v) : qHashMulti(seed, 0);
}

}  // namespace

// ---------------------------------------------------------------- Host

QString Host::displayName() const {
  if (!name.isEmpty()) return name;
  // Comparing the optional with true treats unset and false alike: both go on to the hostname.
  if (local == true) return computerName().value_or(wording(Wording::thisComputer));
  return hostname;
}

LaunchOptions Host::launchOptions(const std::optional<QString>& projectPath) const {
  if (projectPath && projectLaunch) {
    // The folder must equal a key exactly: "/srv/app/" misses an entry for "/srv/app". A hit
    // replaces the server's options as a whole; nothing is merged field by field.
    auto it = projectLaunch->constFind(*projectPath);
    if (it != projectLaunch->constEnd()) return *it;
  }
  return launch.value_or(LaunchOptions{});
}

Json Host::toJson() const {
  Json o = Json::object();
  o["id"] = jsonUuid(id);
  o["name"] = jsonText(name);
  o["hostname"] = jsonText(hostname);
  o["port"] = port;
  o["user"] = jsonText(user);
  o["network"] = jsonText(networkName(network));
  o["auth"] = jsonText(authName(auth));
  putOptional(o, "pinnedHostKey", pinnedHostKey, jsonText);
  putOptional(o, "pinnedFingerprint", pinnedFingerprint, jsonText);
  o["persistent"] = persistent;
  putOptional(o, "group", group, jsonText);
  putOptional(o, "jumpHostID", jumpHostID, jsonUuid);
  putOptional(o, "launch", launch, [](const LaunchOptions& l) { return l.toJson(); });
  putOptional(o, "projectLaunch", projectLaunch, [](const QMap<QString, LaunchOptions>& m) {
    // Starts as an object so that an empty map is still written as one; fromJson refuses other
    // types here.
    Json p = Json::object();
    for (auto it = m.constBegin(); it != m.constEnd(); ++it) p[it.key().toStdString()] = it.value().toJson();
    return p;
  });
  putOptional(o, "local", local, [](bool b) { return Json(b); });
  return o;
}

// Fills a local Host that is returned only at the end, so a DecodeError leaves the caller no
// half-read record. The random id a new Host starts with is overwritten by the stored one.
Host Host::fromJson(const Json& v) {
  JsonFields f(v, "host");
  Host h;
  h.id = f.uuid("id");
  h.name = f.text("name");
  h.hostname = f.text("hostname");
  h.port = f.integer("port");
  h.user = f.text("user");
  const QString network = f.text("network");
  const auto n = networkNamed(network);
  if (!n) throw DecodeError("\"network\": unknown value " + network.toStdString());
  h.network = *n;
  const QString auth = f.text("auth");
  const auto a = authNamed(auth);
  if (!a) throw DecodeError("\"auth\": unknown value " + auth.toStdString());
  h.auth = *a;
  h.pinnedHostKey = f.optText("pinnedHostKey");
  h.pinnedFingerprint = f.optText("pinnedFingerprint");
  h.persistent = f.boolean("persistent");
  h.group = f.optText("group");
  h.jumpHostID = f.optUuid("jumpHostID");
  if (const Json* l = f.find("launch")) h.launch = LaunchOptions::fromJson(*l);
  if (const Json* p = f.find("projectLaunch")) {
    if (!p->is_object()) throw DecodeError(std::string("\"projectLaunch\": expected an object, found ") + p->type_name());
    QMap<QString, LaunchOptions> m;
    for (const auto& [path, options] : p->items()) m.insert(QString::fromStdString(path), LaunchOptions::fromJson(options));
    h.projectLaunch = std::move(m);
  }
  h.local = f.optBoolean("local");
  return h;
}

// toJson stores these texts, so changing one makes records saved with the old text fail to decode.
QString Host::networkName(Network n) {
  switch (n) {
    case Network::system: return QStringLiteral("system");
    case Network::tailnet: return QStringLiteral("tailnet");
  }
  return QString();
}

std::optional<Host::Network> Host::networkNamed(const QString& raw) {
  for (Network n : allNetworks())
    if (networkName(n) == raw) return n;
  return std::nullopt;
}

// networkNamed searches only this list, so a new enumerator has to be added here as well as in
// networkName, or its saved text is refused.
QList<Host::Network> Host::allNetworks() { return {Network::system, Network::tailnet}; }

QString Host::authName(Auth a) {
  switch (a) {
    case Auth::tailscale: return QStringLiteral("tailscale");
    case Auth::deviceKey: return QStringLiteral("deviceKey");
    case Auth::password: return QStringLiteral("password");
    case Auth::importedKey: return QStringLiteral("importedKey");
  }
  return QString();
}

std::optional<Host::Auth> Host::authNamed(const QString& raw) {
  for (Auth a : allAuths())
    if (authName(a) == raw) return a;
  return std::nullopt;
}

QList<Host::Auth> Host::allAuths() { return {Auth::tailscale, Auth::deviceKey, Auth::password, Auth::importedKey}; }

size_t qHash(const Host& h, size_t seed) {
  seed = qHashMulti(seed, h.id, h.name, h.hostname, h.port, h.user, static_cast<int>(h.network),
                    static_cast<int>(h.auth), int(h.persistent));
  seed = hashOptional(seed, h.pinnedHostKey);
  seed = hashOptional(seed, h.pinnedFingerprint);
  seed = hashOptional(seed, h.group);
  seed = hashOptional(seed, h.jumpHostID);
  seed = hashOptional(seed, h.launch);
  // The map is walked in key order, so equal maps feed the same sequence; the leading 1 or 0 keeps
  // an empty map apart from none.
  if (h.projectLaunch) {
    seed = qHashMulti(seed, 1);
    for (auto it = h.projectLaunch->constBegin(); it != h.projectLaunch->constEnd(); ++it)
      seed = qHashMulti(seed, it.key(), it.value());
  } else {
    seed = qHashMulti(seed, 0);
  }
  return hashOptional(seed, h.local);
}

// ---------------------------------------------------------------- HiddenItems

HiddenItems HiddenItems::emptyFor(const QUuid& hostID) {
  // The id follows from the host's id alone, so HostStore::hidden can find the record by building
  // the same id again.
  HiddenItems h;
  h.id = QStringLiteral("hidden-") + uuidText(hostID);
  return h;
}

Json HiddenItems::toJson() const {
  Json o = Json::object();
  o["id"] = jsonText(id);
  o["chats"] = jsonTexts(chats);
  o["projects"] = jsonTexts(projects);
  putOptional(o, "pinned", pinned, jsonTexts);
  return o;
}

HiddenItems HiddenItems::fromJson(const Json& v) {
  JsonFields f(v, "hidden items");
  HiddenItems h;
  h.id = f.text("id");
  h.chats = f.texts("chats");
  h.projects = f.texts("projects");
  h.pinned = f.optTexts("pinned");
  return h;
}

}  // namespace vl::app

#include "store/LegacyImport.h"

#include <QFile>

#include <stdexcept>
#include <vector>

#include "store/Host.h"
#include "store/Json.h"
#include "store/StoreLog.h"

namespace vl::app {

namespace {

std::optional<std::vector<Host>> decodeHosts(const QByteArray& bytes) {
  try {
    const Json array = parseJson(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!array.is_array()) return std::nullopt;
    std::vector<Host> hosts;
    hosts.reserve(array.size());
    for (const Json& h : array) hosts.push_back(Host::fromJson(h));
    return hosts;
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

void importLegacyHosts(const QString& vaultDirectory, Vault& vault, const Clock& clock) {
  const QString path = vaultDirectory + QLatin1Char('/') + QLatin1String(kLegacyHostsFile);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = file.readAll();
  const bool readFailed = file.error() != QFileDevice::NoError;
  file.close();
  if (readFailed) return;

  const std::optional<std::vector<Host>> hosts = decodeHosts(bytes);
  if (!hosts) {
    const QString aside = vaultDirectory + QLatin1Char('/') + QLatin1String(kUnreadableHostsFile);
    // QFile::rename never replaces: an earlier set-aside file is kept, and this one stays.
    QFile moving(path);
    if (!moving.rename(aside))
      qCWarning(lcStore) << "old hosts file does not decode and cannot be set aside:" << moving.errorString();
    else
      qCWarning(lcStore) << "old hosts file does not decode; set aside as" << kUnreadableHostsFile;
    return;
  }

  for (const Host& host : *hosts) {
    const QString id = uuidText(host.id);
    if (vault.read<Host>(id)) continue;  // the vault's version wins
    vault.put(host, id, QString::fromLatin1(Host::kKind), msSinceEpoch(clock.now()));
  }
  if (!file.remove())
    throw std::runtime_error(("The old hosts file could not be removed: " + file.errorString()).toStdString());
}

}  // namespace vl::app

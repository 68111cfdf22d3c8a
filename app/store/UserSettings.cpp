#include "store/UserSettings.h"

#include <QLocale>
#include <QMetaObject>

#include <cmath>

#include "store/FolderSync.h"
#include "store/Json.h"

namespace vl::app {

namespace {

const QString kCommandsPrefix = QStringLiteral("commands-");
const QString kHealthSeenPrefix = QStringLiteral("healthSeen-");

// Every instance in the process, so a change made through one is signalled by the others
// over the same file (QSettings shares one cache per file within a process). GUI thread.
QList<UserSettings*>& instances() {
  static QList<UserSettings*> all;
  return all;
}

QList<UserSettings::Option> labelled(std::initializer_list<std::pair<const char*, const char*>> rows) {
  QList<UserSettings::Option> out;
  for (const auto& [value, label] : rows) out.push_back({QString::fromUtf8(value), QString::fromUtf8(label)});
  return out;
}

std::optional<bool> readBool(const QVariant& v) {
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString();
    if (s == u"true") return true;
    if (s == u"false") return false;
  }
  return std::nullopt;
}

std::optional<double> readDouble(const QVariant& v) {
  double d = 0;
  switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: d = v.toDouble(); break;
    case QMetaType::QString: {
      bool ok = false;
      d = QLocale::c().toDouble(v.toString(), &ok);
      if (!ok) return std::nullopt;
      break;
    }
    default: return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// The change signal of a key: "preview.lastPort" signals previewLastPortChanged.
QByteArray signalOf(const QString& key) {
  QString name;
  bool upper = false;
  for (QChar c : key) {
    if (c == u'.') {
      upper = true;
      continue;
    }
    name += upper ? c.toUpper() : c;
    upper = false;
  }
  return (name + QStringLiteral("Changed")).toLatin1();
}

}  // namespace

const QList<UserSettings::Setting>& UserSettings::table() {
  static const QList<Setting> rows{
      {QStringLiteral("appLockEnabled"), Type::Bool, true, {}},
      {QStringLiteral("appLockGrace"), Type::Double, 0.0,
       {{60.0, QStringLiteral("1 minute")}, {900.0, QStringLiteral("15 minutes")}, {3600.0, QStringLiteral("1 hour")}}},
      {QStringLiteral("alertsEnabled"), Type::Bool, false, {}},
      {QStringLiteral("chatTextScale"), Type::Double, kChatTextScaleDefault, {}},
      {QStringLiteral("chatFont"), Type::String, QStringLiteral("system"),
       labelled({{"system", "Standard"}, {"rounded", "Rounded"}, {"serif", "Serif"}, {"mono", "Monospaced"}})},
      {QStringLiteral("chatWidth"), Type::String, QStringLiteral("standard"),
       labelled({{"narrow", "Narrow"}, {"standard", "Standard"}, {"wide", "Wide"}, {"full", "Full window"}})},
      {QStringLiteral("chatStyle"), Type::String, QStringLiteral("standard"), {}},
      {QStringLiteral("chatBubbleColor"), Type::String, QStringLiteral("blue"),
       labelled({{"blue", "Blue"},
                 {"teal", "Teal"},
                 {"green", "Green"},
                 {"purple", "Purple"},
                 {"orange", "Orange"},
                 {"pink", "Pink"},
                 {"gray", "Gray"}})},
      {QStringLiteral("chatBubbleOpacity"), Type::Double, 0.85, {}},
      // the terminal themes are listed by the terminal look
      {QStringLiteral("terminalTheme"), Type::String, QStringLiteral("default"), {}},
      {QStringLiteral("terminalFontSize"), Type::Double, kTerminalFontSizeDefault, {}},
      {QStringLiteral("terminalFont"), Type::String, QStringLiteral("System"), terminalFonts()},
      {QStringLiteral("lastHostID"), Type::String, QStringLiteral(""), {}},
      {QStringLiteral("chatInspector"), Type::Bool, true, {}},
      {QStringLiteral("preview.lastPort"), Type::String, QStringLiteral("3000"), {}},
  };
  return rows;
}

const UserSettings::Setting* UserSettings::setting(const QString& key) {
  for (const Setting& s : table())
    if (s.key == key) return &s;
  return nullptr;
}

const QList<UserSettings::Option>& UserSettings::terminalFonts() {
  static const QList<Option> fonts = labelled({{"System", "System"},
                                               {"DejaVu Sans Mono", "DejaVu Sans Mono"},
                                               {"Liberation Mono", "Liberation Mono"},
                                               {"Noto Mono", "Noto Mono"},
                                               {"JetBrains Mono", "JetBrains Mono"}});
  return fonts;
}

UserSettings::UserSettings(QObject* parent) : UserSettings(std::make_unique<QSettings>(), parent) {}

UserSettings::UserSettings(const QString& iniPath, QObject* parent)
    : UserSettings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat), parent) {}

UserSettings::UserSettings(std::unique_ptr<QSettings> settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
  instances().push_back(this);
}

UserSettings::~UserSettings() { instances().removeOne(this); }

QString UserSettings::fileName() const { return settings_->fileName(); }

std::optional<QVariant> UserSettings::stored(const Setting& s) const {
  const QVariant v = settings_->value(s.key);
  if (!v.isValid()) return std::nullopt;
  switch (s.type) {
    case Type::Bool:
      if (auto b = readBool(v)) return QVariant(*b);
      return std::nullopt;
    case Type::Double:
      if (auto d = readDouble(v)) return QVariant(*d);
      return std::nullopt;
    case Type::String:
      if (v.typeId() == QMetaType::QString) return v;
      return std::nullopt;
  }
  return std::nullopt;
}

QVariant UserSettings::value(const QString& key) const {
  const Setting* s = setting(key);
  if (!s) return {};
  if (key == u"appLockEnabled") {
    // the lock stays on unless it was plainly turned off
    const auto b = readBool(settings_->value(key));
    return b.value_or(true);
  }
  return stored(*s).value_or(s->defaultValue);
}

bool UserSettings::setValue(const QString& key, const QVariant& v) {
  const Setting* s = setting(key);
  if (!s) return false;
  QVariant text;
  switch (s->type) {
    case Type::Bool:
      if (v.typeId() != QMetaType::Bool) return false;
      text = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
      break;
    case Type::Double: {
      bool ok = false;
      const double d = v.toDouble(&ok);
      if (!ok || v.typeId() == QMetaType::Bool || v.typeId() == QMetaType::QString) return false;
      text = QString::number(d, 'g', QLocale::FloatingPointShortest);
      break;
    }
    case Type::String:
      if (v.typeId() != QMetaType::QString) return false;
      text = v;
      break;
  }
  const QVariant before = value(key);
  settings_->setValue(key, text);
  if (value(key) != before) announce(key);
  return true;
}

void UserSettings::announce(const QString& key) {
  const QString file = fileName();
  for (UserSettings* s : instances()) {
    if (s != this && s->fileName() != file) continue;
    if (key == QLatin1String(kSyncFolderKey)) {
      emit s->syncFolderChanged();
    } else if (key.startsWith(kCommandsPrefix)) {
      emit s->slashCommandsChanged(QUuid::fromString(QStringView(key).sliced(kCommandsPrefix.size())));
    } else {
      QMetaObject::invokeMethod(s, signalOf(key).constData(), Qt::DirectConnection);
    }
  }
}

bool UserSettings::appLockEnabled() const { return value(QStringLiteral("appLockEnabled")).toBool(); }
double UserSettings::appLockGrace() const { return value(QStringLiteral("appLockGrace")).toDouble(); }
bool UserSettings::alertsEnabled() const { return value(QStringLiteral("alertsEnabled")).toBool(); }
double UserSettings::chatTextScale() const { return value(QStringLiteral("chatTextScale")).toDouble(); }
QString UserSettings::chatFont() const { return value(QStringLiteral("chatFont")).toString(); }
QString UserSettings::chatWidth() const { return value(QStringLiteral("chatWidth")).toString(); }
QString UserSettings::chatStyle() const { return value(QStringLiteral("chatStyle")).toString(); }
QString UserSettings::chatBubbleColor() const { return value(QStringLiteral("chatBubbleColor")).toString(); }
double UserSettings::chatBubbleOpacity() const { return value(QStringLiteral("chatBubbleOpacity")).toDouble(); }
QString UserSettings::terminalTheme() const { return value(QStringLiteral("terminalTheme")).toString(); }
double UserSettings::terminalFontSize() const { return value(QStringLiteral("terminalFontSize")).toDouble(); }
QString UserSettings::terminalFont() const { return value(QStringLiteral("terminalFont")).toString(); }
QString UserSettings::lastHostID() const { return value(QStringLiteral("lastHostID")).toString(); }
bool UserSettings::chatInspector() const { return value(QStringLiteral("chatInspector")).toBool(); }
QString UserSettings::previewLastPort() const { return value(QStringLiteral("preview.lastPort")).toString(); }

void UserSettings::setAppLockEnabled(bool v) { setValue(QStringLiteral("appLockEnabled"), v); }
void UserSettings::setAppLockGrace(double v) { setValue(QStringLiteral("appLockGrace"), v); }
void UserSettings::setAlertsEnabled(bool v) { setValue(QStringLiteral("alertsEnabled"), v); }
void UserSettings::setChatTextScale(double v) { setValue(QStringLiteral("chatTextScale"), v); }
void UserSettings::setChatFont(const QString& v) { setValue(QStringLiteral("chatFont"), v); }
void UserSettings::setChatWidth(const QString& v) { setValue(QStringLiteral("chatWidth"), v); }
void UserSettings::setChatStyle(const QString& v) { setValue(QStringLiteral("chatStyle"), v); }
void UserSettings::setChatBubbleColor(const QString& v) { setValue(QStringLiteral("chatBubbleColor"), v); }
void UserSettings::setChatBubbleOpacity(double v) { setValue(QStringLiteral("chatBubbleOpacity"), v); }
void UserSettings::setTerminalTheme(const QString& v) { setValue(QStringLiteral("terminalTheme"), v); }
void UserSettings::setTerminalFontSize(double v) { setValue(QStringLiteral("terminalFontSize"), v); }
void UserSettings::setTerminalFont(const QString& v) { setValue(QStringLiteral("terminalFont"), v); }
void UserSettings::setLastHostID(const QString& v) { setValue(QStringLiteral("lastHostID"), v); }
void UserSettings::setChatInspector(bool v) { setValue(QStringLiteral("chatInspector"), v); }
void UserSettings::setPreviewLastPort(const QString& v) { setValue(QStringLiteral("preview.lastPort"), v); }

QString UserSettings::syncFolder() const {
  const QVariant v = settings_->value(QLatin1String(kSyncFolderKey));
  return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

void UserSettings::setSyncFolder(const QString& v) {
  const QString before = syncFolder();
  settings_->setValue(QLatin1String(kSyncFolderKey), v);
  if (syncFolder() != before) announce(QLatin1String(kSyncFolderKey));
}

QString UserSettings::slashCommandsKey(const QUuid& host) { return kCommandsPrefix + uuidText(host); }

std::optional<QByteArray> UserSettings::slashCommands(const QUuid& host) const {
  const QVariant v = settings_->value(slashCommandsKey(host));
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
  // a value typed into the file by hand reads as text
  if (v.typeId() == QMetaType::QString) return v.toString().toUtf8();
  return std::nullopt;
}

void UserSettings::setSlashCommands(const QUuid& host, const QByteArray& json) {
  const std::optional<QByteArray> before = slashCommands(host);
  settings_->setValue(slashCommandsKey(host), json);
  if (before != json) announce(slashCommandsKey(host));
}

QString UserSettings::lastChatKey(const QUuid& host) { return QStringLiteral("lastChat-") + uuidText(host); }

std::optional<QString> UserSettings::lastChat(const QUuid& host) const {
  const QVariant v = settings_->value(lastChatKey(host));
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString();
}

void UserSettings::setLastChat(const QUuid& host, const QString& chatID) {
  settings_->setValue(lastChatKey(host), chatID);
}

QString UserSettings::healthSeenKey(const QUuid& host) { return kHealthSeenPrefix + uuidText(host); }

std::optional<QStringList> UserSettings::healthSeen(const QUuid& host) const {
  const QVariant v = settings_->value(healthSeenKey(host));
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  try {
    return readTexts(parseJson(v.toString().toStdString()), "healthSeen");
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

void UserSettings::setHealthSeen(const QUuid& host, const QStringList& phrases) {
  settings_->setValue(healthSeenKey(host), QString::fromStdString(writeJson(jsonTexts(phrases))));
}

}  // namespace vl::app

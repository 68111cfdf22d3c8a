// The app's settings over QSettings: one typed reader and writer of every key, with a
// change signal per key, so every view that reads a setting follows a change at once.
//
// On Linux QSettings keeps an INI file of text. Values read as their type ("true" and
// "false" for Booleans, numbers in the C locale); anything else (a wrong type, an empty
// value, a NaN or infinite number) counts as absent and gives the default. Reading never
// writes. Several UserSettings over the same file in one process see each other's
// changes and signal them too.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <memory>
#include <optional>

namespace vl::app {

class UserSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool appLockEnabled READ appLockEnabled WRITE setAppLockEnabled NOTIFY appLockEnabledChanged)
  Q_PROPERTY(double appLockGrace READ appLockGrace WRITE setAppLockGrace NOTIFY appLockGraceChanged)
  Q_PROPERTY(bool alertsEnabled READ alertsEnabled WRITE setAlertsEnabled NOTIFY alertsEnabledChanged)
  Q_PROPERTY(double chatTextScale READ chatTextScale WRITE setChatTextScale NOTIFY chatTextScaleChanged)
  Q_PROPERTY(QString chatFont READ chatFont WRITE setChatFont NOTIFY chatFontChanged)
  Q_PROPERTY(QString chatWidth READ chatWidth WRITE setChatWidth NOTIFY chatWidthChanged)
  Q_PROPERTY(QString chatStyle READ chatStyle WRITE setChatStyle NOTIFY chatStyleChanged)
  Q_PROPERTY(QString chatBubbleColor READ chatBubbleColor WRITE setChatBubbleColor NOTIFY chatBubbleColorChanged)
  Q_PROPERTY(double chatBubbleOpacity READ chatBubbleOpacity WRITE setChatBubbleOpacity NOTIFY chatBubbleOpacityChanged)
  Q_PROPERTY(QString terminalTheme READ terminalTheme WRITE setTerminalTheme NOTIFY terminalThemeChanged)
  Q_PROPERTY(double terminalFontSize READ terminalFontSize WRITE setTerminalFontSize NOTIFY terminalFontSizeChanged)
  Q_PROPERTY(QString terminalFont READ terminalFont WRITE setTerminalFont NOTIFY terminalFontChanged)
  Q_PROPERTY(bool chatInspector READ chatInspector WRITE setChatInspector NOTIFY chatInspectorChanged)
  Q_PROPERTY(QString previewLastPort READ previewLastPort WRITE setPreviewLastPort NOTIFY previewLastPortChanged)
  Q_PROPERTY(QString lastHostID READ lastHostID WRITE setLastHostID NOTIFY lastHostIDChanged)
  Q_PROPERTY(QString syncFolder READ syncFolder WRITE setSyncFolder NOTIFY syncFolderChanged)

 public:
  enum class Type { Bool, Double, String };

  // The text sizes' defaults, which "Actual Size" also restores.
  static constexpr double kChatTextScaleDefault = 1.0;
  static constexpr double kTerminalFontSizeDefault = 13.0;

  // One choice of a picker: the stored value and the words shown.
  struct Option {
    QVariant value;
    QString label;
  };

  struct Setting {
    QString key;
    Type type;
    QVariant defaultValue;
    QList<Option> options;  // empty for toggles, sliders and steppers
  };

  // The settings of the settings page, in its order, "lastHostID", and the chat's own two:
  // the details panel shown ("chatInspector") and the web preview's last port
  // ("preview.lastPort", signalled as previewLastPortChanged).
  static const QList<Setting>& table();
  // The row of `key`, or null.
  static const Setting* setting(const QString& key);
  // The terminal typefaces, stored as shown; "System" is the system's fixed font.
  static const QList<Option>& terminalFonts();

  // The app's own settings.
  explicit UserSettings(QObject* parent = nullptr);
  // Settings in an INI file of its own.
  explicit UserSettings(const QString& iniPath, QObject* parent = nullptr);
  ~UserSettings() override;

  // The value of a key of the table, as its type, or its default.
  QVariant value(const QString& key) const;
  // Stores a value of the key's type (others are refused: false).
  bool setValue(const QString& key, const QVariant& value);

  bool appLockEnabled() const;  // anything but a Boolean counts as true
  double appLockGrace() const;
  bool alertsEnabled() const;
  double chatTextScale() const;
  QString chatFont() const;
  QString chatWidth() const;
  QString chatStyle() const;
  QString chatBubbleColor() const;
  double chatBubbleOpacity() const;
  QString terminalTheme() const;
  double terminalFontSize() const;
  QString terminalFont() const;
  QString lastHostID() const;
  bool chatInspector() const;
  QString previewLastPort() const;

  void setAppLockEnabled(bool v);
  void setAppLockGrace(double v);
  void setAlertsEnabled(bool v);
  void setChatTextScale(double v);
  void setChatFont(const QString& v);
  void setChatWidth(const QString& v);
  void setChatStyle(const QString& v);
  void setChatBubbleColor(const QString& v);
  void setChatBubbleOpacity(double v);
  void setTerminalTheme(const QString& v);
  void setTerminalFontSize(double v);
  void setTerminalFont(const QString& v);
  void setLastHostID(const QString& v);
  void setChatInspector(bool v);
  void setPreviewLastPort(const QString& v);

  // The folder the vault syncs through ("cloud.vault.folder"), empty when none is chosen.
  // Only a text counts; the sync itself decides whether it names a usable place.
  QString syncFolder() const;
  void setSyncFolder(const QString& v);

  // The cached slash commands of a server: the JSON array as bytes, absent when none is
  // stored. Kept under "commands-" and the server's upper-case id.
  std::optional<QByteArray> slashCommands(const QUuid& host) const;
  void setSlashCommands(const QUuid& host, const QByteArray& json);
  static QString slashCommandsKey(const QUuid& host);

  // The normalised health phrases of a server's last complete check; absent when it was
  // never checked, or when what is stored is not a list of texts. Kept under "healthSeen-"
  // and the server's upper-case id, as a JSON array of strings: the INI file cannot tell a
  // list of one from a plain text, and reads an empty list back as absent.
  std::optional<QStringList> healthSeen(const QUuid& host) const;
  void setHealthSeen(const QUuid& host, const QStringList& phrases);
  static QString healthSeenKey(const QUuid& host);

  // The id of the chat last opened on a server; absent when none was. Kept under "lastChat-"
  // and the server's upper-case id.
  std::optional<QString> lastChat(const QUuid& host) const;
  void setLastChat(const QUuid& host, const QString& chatID);
  static QString lastChatKey(const QUuid& host);

  // Writes pending changes to the file now (QSettings also does so on its own).
  void sync() { settings_->sync(); }

  // The file the settings live in.
  QString fileName() const;

 signals:
  void appLockEnabledChanged();
  void appLockGraceChanged();
  void alertsEnabledChanged();
  void chatTextScaleChanged();
  void chatFontChanged();
  void chatWidthChanged();
  void chatStyleChanged();
  void chatBubbleColorChanged();
  void chatBubbleOpacityChanged();
  void terminalThemeChanged();
  void terminalFontSizeChanged();
  void terminalFontChanged();
  void lastHostIDChanged();
  void chatInspectorChanged();
  void previewLastPortChanged();
  void syncFolderChanged();
  void slashCommandsChanged(const QUuid& host);

 private:
  explicit UserSettings(std::unique_ptr<QSettings> settings, QObject* parent);
  std::optional<QVariant> stored(const Setting& s) const;
  void announce(const QString& key);

  std::unique_ptr<QSettings> settings_;
};

}  // namespace vl::app

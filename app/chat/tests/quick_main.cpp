// Qt Quick Test program of the chat views: the Velmora.Chat module, the app's own settings
// file in a temporary XDG_CONFIG_HOME (given to the tests as `settings`, with `chatTest` to
// write and read its raw text, to switch the icon theme, to make files and pipes to pick,
// to read the clipboard and to move the copy button's manual clock on, to read a text
// item's character formats and the URLs that reached the desktop's handlers), and the symbol names the app's QML sources use, for
// the check that each has its table row and picture, and every place a source asks the
// desktop's icon theme.
#include <QClipboard>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <sys/stat.h>

#include <memory>
#include <utility>

#include "../../tests/SettingsTestSetup.h"
#include "chat/CopyAction.h"
#include "store/Clock.h"
#include "store/UserSettings.h"

Q_IMPORT_QML_PLUGIN(Velmora_ChatPlugin)

using namespace vl::app;

namespace {

// The string literals of one QML expression.
QStringList literalsOf(const QString& expression) {
  static const QRegularExpression literal(QStringLiteral(R"re("([^"\\]*)")re"));
  QStringList out;
  // an empty text names no symbol: it is how a view leaves its icon out
  for (auto it = literal.globalMatch(expression); it.hasNext();)
    if (const QString s = it.next().captured(1); !s.isEmpty()) out << s;
  return out;
}

// The symbol names written in one QML file: what a `symbol` property is given (up to the
// next member of an object literal), the `name` of a SymbolIcon, and the names handed to the
// table's look-ups.
QStringList symbolNamesOf(const QString& text) {
  static const QRegularExpression symbolLine(QStringLiteral(R"re(\bsymbol\s*:\s*([^\n;,}]*))re"));
  static const QRegularExpression iconStart(QStringLiteral(R"re(\bSymbolIcon\s*\{)re"));
  // the item's own `name`, not a grouped one such as `Accessible.name`
  static const QRegularExpression nameLine(QStringLiteral(R"re((?:^|[\n{;])\s*name\s*:\s*([^\n;}]*))re"));
  static const QRegularExpression lookup(QStringLiteral(R"re(\bicon(?:Name|Source)\(\s*"([^"\\]*)"\s*\))re"));
  QStringList out;
  for (auto it = symbolLine.globalMatch(text); it.hasNext();) out << literalsOf(it.next().captured(1));
  for (auto it = iconStart.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    // the item's own block, braces counted
    qsizetype end = m.capturedEnd();
    for (int depth = 1; end < text.size() && depth > 0; ++end) {
      if (text[end] == u'{') ++depth;
      if (text[end] == u'}') --depth;
    }
    const QString block = text.mid(m.capturedEnd(), end - m.capturedEnd());
    for (auto n = nameLine.globalMatch(block); n.hasNext();) out << literalsOf(n.next().captured(1));
  }
  for (auto it = lookup.globalMatch(text); it.hasNext();) out << it.next().captured(1);
  return out;
}

// Each app source file (tests left out) with the given name patterns, as (path below app/, text).
QList<std::pair<QString, QString>> appSources(const QStringList& patterns) {
  QList<std::pair<QString, QString>> out;
  const QString app = QStringLiteral(VL_SOURCE_DIR "/app");
  for (QDirIterator it(app, patterns, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    const QString path = it.next();
    if (path.contains(QStringLiteral("/tests/"))) continue;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    out.push_back({path.mid(app.size() + 1), QString::fromUtf8(f.readAll())});
  }
  return out;
}

// "file:line: text" of each line that asks the desktop's icon theme for a picture: a control's
// `icon.name`, an IconImage's own `name`, QIcon's theme look-ups.
QStringList themeIconLinesOf(const QString& path, const QString& text) {
  static const QRegularExpression iconName(QStringLiteral(R"re(\bicon\.name\b)re"));
  static const QRegularExpression themeCall(QStringLiteral(R"re(\bfromTheme\b|\bsetThemeName\b|\bthemeName\b)re"));
  static const QRegularExpression imageStart(QStringLiteral(R"re(\bIconImage\s*\{)re"));
  static const QRegularExpression ownName(QStringLiteral(R"re((?:^|[\n{;])\s*name\s*:)re"));
  QStringList out;
  const QStringList lines = text.split(u'\n');
  for (int i = 0; i < lines.size(); ++i)
    if (lines[i].contains(iconName) || lines[i].contains(themeCall))
      out << QStringLiteral("%1:%2: %3").arg(path).arg(i + 1).arg(lines[i].trimmed());
  for (auto it = imageStart.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    qsizetype end = m.capturedEnd();
    for (int depth = 1; end < text.size() && depth > 0; ++end) {
      if (text[end] == u'{') ++depth;
      if (text[end] == u'}') --depth;
    }
    const QString block = text.mid(m.capturedEnd(), end - m.capturedEnd());
    if (block.contains(ownName)) out << QStringLiteral("%1: an IconImage with a theme name").arg(path);
  }
  return out;
}

}  // namespace

class ChatTest : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList sourceSymbols READ sourceSymbols CONSTANT)
  Q_PROPERTY(QStringList themeIconUses READ themeIconUses CONSTANT)

 public:
  explicit ChatTest(UserSettings& settings) : settings_(settings) {
    CopyAction::useClock(&clock_);
    for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "handleUrl");
  }
  ~ChatTest() override {
    CopyAction::useClock(nullptr);
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }

  // The URLs handed to the desktop since the last call.
  Q_INVOKABLE QStringList takeOpenedUrls() { return std::exchange(opened_, {}); }
  Q_INVOKABLE void handleUrl(const QUrl& url) { opened_ << url.toString(); }
  // The background and foreground of the character at `pos` of a text item's document;
  // transparent where none is set.
  Q_INVOKABLE QColor backgroundAt(QQuickTextDocument* document, int pos) const {
    const QTextCharFormat f = formatAt(document, pos);
    return f.hasProperty(QTextFormat::BackgroundBrush) ? f.background().color() : QColor(Qt::transparent);
  }
  Q_INVOKABLE QColor foregroundAt(QQuickTextDocument* document, int pos) const {
    const QTextCharFormat f = formatAt(document, pos);
    return f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : QColor(Qt::transparent);
  }
  Q_INVOKABLE double lineSpacingOf(QQuickTextDocument* document) const {
    return document ? document->textDocument()->firstBlock().blockFormat().lineHeight() : -1;
  }

  // Writes a value as raw text into the settings file, past the typed setters; null or
  // undefined removes the key.
  Q_INVOKABLE void storeRaw(const QString& key, const QVariant& text) {
    QSettings raw(settings_.fileName(), QSettings::IniFormat);
    if (!text.isValid() || text.isNull())
      raw.remove(key);
    else
      raw.setValue(key, text.toString());
    raw.sync();
  }
  // The settings file's text, as on disk.
  Q_INVOKABLE QString fileText() const {
    settings_.sync();
    QFile f(settings_.fileName());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
  Q_INVOKABLE void advance(int ms) { clock_.advance(std::chrono::milliseconds(ms)); }
  Q_INVOKABLE int pendingWaits() const { return clock_.pendingWaits(); }
  Q_INVOKABLE void setIconTheme(const QString& name) { QIcon::setThemeName(name); }
  Q_INVOKABLE QString iconTheme() const { return QIcon::themeName(); }
  // A file of the temporary folder with these bytes (text as UTF-8, or a tiny PNG for
  // "png"), a pipe there, and the URLs the file dialogs would hand over for them.
  Q_INVOKABLE QUrl writeFile(const QString& name, const QString& text) {
    QFile f(files_.filePath(name));
    if (!f.open(QIODevice::WriteOnly)) return {};
    if (text == QStringLiteral("png")) {
      QImage image(2, 2, QImage::Format_RGB32);
      image.fill(Qt::blue);
      image.save(&f, "PNG");
    } else {
      f.write(text.toUtf8());
    }
    return QUrl::fromLocalFile(f.fileName());
  }
  Q_INVOKABLE QUrl makePipe(const QString& name) {
    const QString path = files_.filePath(name);
    ::mkfifo(QFile::encodeName(path).constData(), 0600);
    return QUrl::fromLocalFile(path);
  }

  // Every line of the app's QML and C++ sources that would draw from the icon theme.
  QStringList themeIconUses() const {
    QStringList out;
    for (const auto& [path, text] : appSources({QStringLiteral("*.qml"), QStringLiteral("*.js"),
                                                QStringLiteral("*.cpp"), QStringLiteral("*.h")}))
      out << themeIconLinesOf(path, text);
    return out;
  }

  // "file: name" for every symbol name in the app's QML sources (tests left out).
  QStringList sourceSymbols() const {
    QStringList out;
    const QString app = QStringLiteral(VL_SOURCE_DIR "/app");
    for (QDirIterator it(app, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
      const QString path = it.next();
      if (path.contains(QStringLiteral("/tests/"))) continue;
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly)) continue;
      for (const QString& name : symbolNamesOf(QString::fromUtf8(f.readAll())))
        out << path.mid(app.size() + 1) + QStringLiteral(": ") + name;
    }
    return out;
  }

 private:
  static constexpr const char* kSchemes[] = {"http", "https", "file", "ssh", "javascript", "myapp"};

  static QTextCharFormat formatAt(QQuickTextDocument* document, int pos) {
    if (!document) return {};
    QTextCursor cursor(document->textDocument());
    cursor.setPosition(pos + 1);  // the format of the character before the cursor
    return cursor.charFormat();
  }

  UserSettings& settings_;
  QTemporaryDir files_;
  ManualClock clock_;
  QStringList opened_;
};

class Setup : public SettingsTestSetup {
 public:
  Setup()
      : SettingsTestSetup(QStringLiteral("chatTest"),
                          [](UserSettings& settings) { return std::make_unique<ChatTest>(settings); }) {}
};

QUICK_TEST_MAIN_WITH_SETUP(chat, Setup)

#include "../../tests/moc_SettingsTestSetup.cpp"
#include "quick_main.moc"

// The typed settings over an INI file written by hand: values that do not read as their
// type give the default, reading never writes, and every change is signalled per key.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QMetaProperty>
#include <QSettings>

#include <string>

#include "store/UserSettings.h"
#include "temp_dir.h"

using namespace vl::app;

namespace {

// Exercises UserSettings over INI files in a temporary folder. A test either writes raw bytes and
// then opens the settings on them, or changes values through one instance and looks at another
// instance, the signals and the bytes on disk. Raw bytes must be in place before the first
// instance opens the file, and written values need a sync() before the file is read back. Tests
// that switch the default locale to German put the earlier one back at their end, since it is
// shared by the whole process.
QByteArray readAll(const QString& path) {
  QFile f(path);
  // A file that cannot be opened reads as empty bytes, so a caller sees a failed comparison and
  // not an error of its own.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on. The
  // helper must return void for ASSERT to compile.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The QFile closes on return, which flushes the bytes, so the caller can open settings on the
  // path straight away.
  f.write(bytes);
}

// Counts the emissions of one signal.
struct Count {
  // The connection holds this object's address, so a Count must not be copied or moved, and the
  // settings must not emit the signal after the Count is gone. The settings object is also the
  // context, so the connection ends with it.
  template <typename Signal>
  Count(const UserSettings* s, Signal signal) {
    QObject::connect(s, signal, s, [this] { ++n; });
  }
  int n = 0;
};

class UserSettingsTest : public ::testing::Test {
 protected:
  // Each file name once: QSettings keeps one cache per file within the process.
  QString freshFile() { return QString::fromStdString(dir.file("settings-" + std::to_string(++count) + ".ini")); }
  vltest::TempDir dir{"vl-settings"};
  // gtest builds a new fixture for each test, so numbering starts again at settings-1.ini, next to
  // a new TempDir.
  int count = 0;
};

}  // namespace

// Nothing is written first, so each getter has to fall back to its default.
TEST_F(UserSettingsTest, AFreshFileGivesTheDefaults) {
  const UserSettings s(freshFile());
  EXPECT_TRUE(s.appLockEnabled());
  EXPECT_EQ(s.appLockGrace(), 0.0);
  EXPECT_FALSE(s.alertsEnabled());
  EXPECT_EQ(s.chatTextScale(), 1.0);
  EXPECT_EQ(s.chatFont(), QStringLiteral("system"));
  EXPECT_EQ(s.chatWidth(), QStringLiteral("standard"));
  EXPECT_EQ(s.chatStyle(), QStringLiteral("standard"));
  EXPECT_EQ(s.chatBubbleColor(), QStringLiteral("blue"));
  EXPECT_EQ(s.chatBubbleOpacity(), 0.85);
  EXPECT_EQ(s.terminalTheme(), QStringLiteral("default"));
  EXPECT_EQ(s.terminalFontSize(), 13.0);
  EXPECT_EQ(s.terminalFont(), QStringLiteral("System"));
  // Qt compares a null and an empty QString as equal, so this does not tell the two apart.
  EXPECT_EQ(s.lastHostID(), QString(""));
  EXPECT_TRUE(s.chatInspector());
  EXPECT_EQ(s.previewLastPort(), QStringLiteral("3000"));
  // An absent list is nullopt and not empty bytes, so a caller can tell "never stored" from
  // "stored empty".
  EXPECT_EQ(s.slashCommands(QUuid::createUuid()), std::nullopt);
  EXPECT_FALSE(s.value(QStringLiteral("noSuchKey")).isValid());

  QStringList keys;
  for (const UserSettings::Setting& row : UserSettings::table()) keys << row.key;
  // List equality also fixes the order of the rows. The keys made per server and the sync folder's
  // key are not rows of this table.
  EXPECT_EQ(keys, (QStringList{"appLockEnabled", "appLockGrace", "alertsEnabled", "chatTextScale", "chatFont", "chatWidth",
                               "chatStyle", "chatBubbleColor", "chatBubbleOpacity", "terminalTheme", "terminalFontSize",
                               "terminalFont", "lastHostID", "chatInspector", "preview.lastPort"}));
  QStringList fonts;
  for (const UserSettings::Option& o : UserSettings::terminalFonts()) {
    fonts << o.value.toString();
    EXPECT_EQ(o.label, o.value.toString());
  }
  EXPECT_EQ(fonts, (QStringList{"System", "DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "JetBrains Mono"}));
  EXPECT_EQ(UserSettings::setting(QStringLiteral("terminalFont"))->options.size(), 5);
  EXPECT_EQ(UserSettings::setting(QStringLiteral("chatWidth"))->options.back().label, QStringLiteral("Full window"));
}

TEST_F(UserSettingsTest, HandWrittenValuesReadAsTheirTypeOrGiveTheDefault) {
  // numbers read in the C locale whatever the user's locale says
  const QLocale before;
  // German writes decimals with a comma, so a reader that followed the default locale would treat
  // "1.25" and "1,25" differently from what the cases expect.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  struct Case {
    const char* line;  // under [General]
    const char* key;
    // The expected value, which is the setting's default when the text does not read as its type.
    // "alertsEnabled=1" expects false and "appLockEnabled=0" expects true: both are defaults,
    // which shows that digits are not taken as booleans.
    QVariant value;
  };
  // An unquoted comma makes QSettings return a list, so "a, b" without quotes gives the default
  // while the quoted form is kept as text. The repeated chatWidth line holds the same value twice,
  // so the case does not depend on which one wins.
  const Case cases[] = {
      {"alertsEnabled=true", "alertsEnabled", true},
      {"alertsEnabled=false", "alertsEnabled", false},
      {"alertsEnabled=1", "alertsEnabled", false},
      {"alertsEnabled=TRUE", "alertsEnabled", false},
      {"alertsEnabled=", "alertsEnabled", false},
      {"alertsEnabled=\"true\"", "alertsEnabled", true},  // quotes are INI syntax
      {"appLockEnabled=false", "appLockEnabled", false},
      {"appLockEnabled=true", "appLockEnabled", true},
      {"appLockEnabled=0", "appLockEnabled", true},
      {"appLockEnabled=no", "appLockEnabled", true},
      {"appLockEnabled=", "appLockEnabled", true},
      {"appLockEnabled=false, false", "appLockEnabled", true},
      {"chatTextScale=1.25", "chatTextScale", 1.25},
      {"chatTextScale=2", "chatTextScale", 2.0},
      {"chatTextScale=1e-1", "chatTextScale", 0.1},
      {"chatTextScale=1,25", "chatTextScale", 1.0},  // a list in INI, and no German comma
      {"chatTextScale=\"1,25\"", "chatTextScale", 1.0},
      {"chatTextScale=nan", "chatTextScale", 1.0},
      {"chatTextScale=inf", "chatTextScale", 1.0},
      {"chatTextScale=-inf", "chatTextScale", 1.0},
      {"chatTextScale=1e999", "chatTextScale", 1.0},
      {"chatTextScale=", "chatTextScale", 1.0},
      {"chatTextScale=big", "chatTextScale", 1.0},
      {"chatTextScale=true", "chatTextScale", 1.0},
      {"appLockGrace=3600", "appLockGrace", 3600.0},
      {"appLockGrace=-5", "appLockGrace", -5.0},  // kept as stored: the page shows it as 15 minutes
      {"terminalFontSize=@Variant(\\0\\0\\0\\x6@$\\0\\0\\0\\0\\0\\0)", "terminalFontSize", 10.0},  // a double QSettings wrote itself
      {"chatFont=mono", "chatFont", QStringLiteral("mono")},
      {"chatFont=", "chatFont", QString("")},
      {"chatFont=\"a, b\"", "chatFont", QStringLiteral("a, b")},
      {"chatFont=a, b", "chatFont", QStringLiteral("system")},
      {"chatFont=@ByteArray(mono)", "chatFont", QStringLiteral("system")},
      {"chatFont=12", "chatFont", QStringLiteral("12")},
      {"terminalFont=Liberation Mono", "terminalFont", QStringLiteral("Liberation Mono")},
      {"terminalFont=Menlo", "terminalFont", QStringLiteral("Menlo")},  // kept; the page shows no row for it
      {"lastHostID=0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "lastHostID", QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")},
      {"chatWidth=wide\nchatBubbleColor=teal\nchatWidth=wide", "chatWidth", QStringLiteral("wide")},
      {"chatInspector=false", "chatInspector", false},
      {"chatInspector=0", "chatInspector", true},
      {"preview.lastPort=8080", "preview.lastPort", QStringLiteral("8080")},
      {"preview.lastPort=@ByteArray(8080)", "preview.lastPort", QStringLiteral("3000")},
  };
  for (const Case& c : cases) {
    // A new file for each case keeps QSettings from answering with values cached from the case
    // before.
    const QString file = freshFile();
    writeAll(file, QByteArray("[General]\n") + c.line + "\n");
    const UserSettings s(file);
    const QVariant got = s.value(QString::fromLatin1(c.key));
    // QVariant compares numbers across types, so an int 2 would equal 2.0. The type is checked on
    // its own to make sure "chatTextScale=2" comes back as a double.
    EXPECT_EQ(got.typeId(), c.value.typeId()) << c.line;
    EXPECT_EQ(got, c.value) << c.line;
  }
  QLocale::setDefault(before);
}

// The text mixes unreadable values, a repeated key, an empty value and a key the settings do not
// know. Any rewrite by QSettings would be likely to normalise some of it, so the file is compared
// byte for byte.
TEST_F(UserSettingsTest, ReadingNeverRewritesTheFile) {
  const QString file = freshFile();
  const QByteArray text = "[General]\nchatTextScale=nan\nappLockEnabled=maybe\nchatFont=a, b\nchatWidth=wide\nchatWidth=full\n"
                          "alertsEnabled=\nzzOther=kept\n";
  writeAll(file, text);
  {
    UserSettings s(file);
    for (const UserSettings::Setting& row : UserSettings::table()) s.value(row.key);
    // Looking up a key that is absent must not create it either.
    s.slashCommands(QUuid::createUuid());
    EXPECT_TRUE(s.appLockEnabled());
    const QString width = s.chatWidth();
    // Either copy of the repeated key is accepted; the test only requires that one of the two
    // written values is read.
    EXPECT_TRUE(width == u"wide" || width == u"full") << width.toStdString();
  }
  // QSettings objects on one file share their pending changes within the process, so this sync
  // would push out a write still waiting in memory before the bytes are compared.
  QSettings(file, QSettings::IniFormat).sync();
  EXPECT_EQ(readAll(file), text);
}

TEST_F(UserSettingsTest, WritesAreTextAndEveryInstanceOnTheFileSignalsThem) {
  const QString file = freshFile();
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  UserSettings a(file);
  UserSettings b(file);
  // An instance on another file, to show that signals and values stay with the file they belong
  // to.
  UserSettings elsewhere(freshFile());
  Count aScale(&a, &UserSettings::chatTextScaleChanged);
  Count bScale(&b, &UserSettings::chatTextScaleChanged);
  Count otherScale(&elsewhere, &UserSettings::chatTextScaleChanged);
  Count bFont(&b, &UserSettings::terminalFontChanged);
  Count bLock(&b, &UserSettings::appLockEnabledChanged);

  a.setChatTextScale(1.35);
  // b sees the value before any sync(), so a change does not have to reach the disk to be shared.
  EXPECT_EQ(b.chatTextScale(), 1.35);
  EXPECT_EQ(aScale.n, 1);
  EXPECT_EQ(bScale.n, 1);
  EXPECT_EQ(otherScale.n, 0);
  EXPECT_EQ(elsewhere.chatTextScale(), 1.0);
  a.setChatTextScale(1.35);  // no change, no signal
  EXPECT_EQ(bScale.n, 1);
  EXPECT_EQ(bFont.n, 0);

  b.setTerminalFont(QStringLiteral("Noto Mono"));
  a.setAppLockEnabled(false);
  // The int becomes a double setting: it is written as "900" without a fraction and read back
  // below as 900.0.
  a.setAppLockGrace(900);
  a.setLastHostID(QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
  // A leading "@" marks a typed value in INI and a comma separates a list, so this text survives
  // only if it is escaped. Its escaped form is not compared below; it is read back instead.
  a.setChatFont(QStringLiteral("@odd, text"));
  EXPECT_EQ(bFont.n, 1);
  EXPECT_EQ(bLock.n, 1);
  EXPECT_FALSE(b.appLockEnabled());
  EXPECT_EQ(b.chatFont(), QStringLiteral("@odd, text"));

  // values of another type are refused and change nothing
  EXPECT_FALSE(a.setValue(QStringLiteral("alertsEnabled"), QStringLiteral("true")));
  // Text such as "2" is read as a number when it stands in the file, but a caller of setValue must
  // pass the setting's own type.
  EXPECT_FALSE(a.setValue(QStringLiteral("chatTextScale"), QStringLiteral("2")));
  EXPECT_FALSE(a.setValue(QStringLiteral("chatFont"), 3));
  EXPECT_FALSE(a.setValue(QStringLiteral("noSuchKey"), 3));
  EXPECT_TRUE(a.setValue(QStringLiteral("alertsEnabled"), true));
  EXPECT_EQ(a.chatTextScale(), 1.35);

  // Without this the changes may still be only in memory when the file is read.
  a.sync();
  const QByteArray text = readAll(file);
  // The newline at the end of each entry makes the match cover the whole value:
  // "appLockGrace=900.5" would not pass. The point in 1.35 also shows that the German locale did
  // not affect writing.
  for (const char* line : {"chatTextScale=1.35\n", "appLockEnabled=false\n", "appLockGrace=900\n", "alertsEnabled=true\n",
                           "terminalFont=Noto Mono\n", "lastHostID=0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\n"}) {
    EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
  }
  // and another reader reads them back
  const UserSettings fresh(file);
  EXPECT_EQ(fresh.chatFont(), QStringLiteral("@odd, text"));
  EXPECT_EQ(fresh.appLockGrace(), 900.0);
  QLocale::setDefault(before);
}

TEST_F(UserSettingsTest, EveryKeyHasAPropertyWithAChangeSignal) {
  const QString file = freshFile();
  UserSettings a(file);
  UserSettings b(file);
  for (const UserSettings::Setting& row : UserSettings::table()) {
    // the property's name is the key with each "." dropped and the next letter upper-case
    QString name = row.key;
    // For "preview.lastPort" the dot is at 7, so "preview", "L" and "astPort" join to
    // "previewLastPort". Each round removes one dot, and a key without dots is left as it is.
    for (qsizetype dot; (dot = name.indexOf(u'.')) >= 0;) name = name.left(dot) + name.mid(dot + 1, 1).toUpper() + name.mid(dot + 2);
    const int index = b.metaObject()->indexOfProperty(name.toLatin1().constData());
    // An index of -1 would name no property, so the test stops here before using it.
    ASSERT_GE(index, 0) << row.key.toStdString();
    const QMetaProperty property = b.metaObject()->property(index);
    EXPECT_TRUE(property.hasNotifySignal()) << row.key.toStdString();
    // The property is read through b and the value by key through a, so both ways must agree on
    // value and default.
    EXPECT_EQ(property.read(&b), a.value(row.key)) << row.key.toStdString();
  }

  // the chat's own two keys signal every instance over the file
  Count inspector(&b, &UserSettings::chatInspectorChanged);
  Count port(&b, &UserSettings::previewLastPortChanged);
  a.setChatInspector(false);
  a.setPreviewLastPort(QStringLiteral("8080"));
  // The same port again must not signal, so the count below stays at one.
  a.setPreviewLastPort(QStringLiteral("8080"));
  EXPECT_EQ(inspector.n, 1);
  EXPECT_EQ(port.n, 1);
  EXPECT_FALSE(b.chatInspector());
  EXPECT_EQ(b.previewLastPort(), QStringLiteral("8080"));
  a.sync();
  const QByteArray text = readAll(file);
  EXPECT_TRUE(text.contains("chatInspector=false\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("preview.lastPort=8080\n")) << text.toStdString();
}

TEST_F(UserSettingsTest, SlashCommandCachePerServer) {
  const QString file = freshFile();
  UserSettings s(file);
  const QUuid host = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"));
  const QUuid other = QUuid::createUuid();
  // The key holds the id in upper case and without braces, although it was parsed from lower case
  // with them. Changing this form would leave stored lists unfound.
  EXPECT_EQ(UserSettings::slashCommandsKey(host), QStringLiteral("commands-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
  QList<QUuid> changed;
  QObject::connect(&s, &UserSettings::slashCommandsChanged, &s, [&](const QUuid& h) { changed << h; });

  // Quotes, backslashes and a comma in the JSON all need escaping in an INI file; the bytes must
  // come back exactly.
  const QByteArray json = R"([{"detail":"Review, \"now\"","name":"review"}])";
  s.setSlashCommands(host, json);
  EXPECT_EQ(s.slashCommands(host), json);
  EXPECT_EQ(s.slashCommands(other), std::nullopt);
  EXPECT_EQ(changed, QList<QUuid>{host});
  // Equal bytes for the same server count as no change and send no signal.
  s.setSlashCommands(host, json);
  EXPECT_EQ(changed.size(), 1);

  s.sync();
  EXPECT_EQ(UserSettings(file).slashCommands(host), json);

  // a list typed into the file by hand reads as its text
  const QString hand = freshFile();
  writeAll(hand, "[General]\ncommands-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D=\"[]\"\n");
  EXPECT_EQ(UserSettings(hand).slashCommands(host), QByteArray("[]"));
}

TEST_F(UserSettingsTest, SyncFolderIsTheVaultSyncsKeyAndSignalsEveryInstance) {
  const QString file = freshFile();
  UserSettings a(file);
  UserSettings b(file);
  Count seen(&b, &UserSettings::syncFolderChanged);
  EXPECT_EQ(a.syncFolder(), QString());

  a.setSyncFolder(QStringLiteral("/srv/sync"));
  EXPECT_EQ(b.syncFolder(), QStringLiteral("/srv/sync"));
  // The plain QSettings finds the folder without a sync(), because objects on one file share their
  // values within the process. The key is spelled out so that renaming it fails here.
  EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(QStringLiteral("cloud.vault.folder")).toString(),
            QStringLiteral("/srv/sync"));
  a.setSyncFolder(QStringLiteral("/srv/sync"));
  EXPECT_EQ(seen.n, 1);

  // a list written by hand is no folder
  const QString hand = freshFile();
  writeAll(hand, "[General]\ncloud.vault.folder=/a, /b\n");
  // QSettings splits "/a, /b" into a list, and the result is an empty folder and not the first
  // entry.
  EXPECT_EQ(UserSettings(hand).syncFolder(), QString());
}

TEST_F(UserSettingsTest, HealthSeenListsSurviveTheFileWhateverTheyHold) {
  const QUuid host = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"));
  EXPECT_EQ(UserSettings::healthSeenKey(host), QStringLiteral("healthSeen-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
  // Read back from a copy of the bytes: QSettings caches what one process wrote, so only a
  // fresh file shows what the next launch reads. The empty list and the list of one are the
  // ones the INI format loses when written as a native list.
  const std::vector<QStringList> lists = {
      {}, {"updates"}, {""}, {"a, b", "@x", "\"quoted\"", "back\\slash", "Dependabot off on  project", "über"}};
  for (const QStringList& list : lists) {
    SCOPED_TRACE(list.join(u'|').toStdString());
    const QString file = freshFile();
    {
      UserSettings s(file);
      s.setHealthSeen(host, list);
      // The bytes are copied right after this block, so the list must be on disk by then.
      s.sync();
    }
    const QString copy = freshFile();
    writeAll(copy, readAll(file));
    // The empty list must come back as an empty list: nullopt would not compare equal to it.
    EXPECT_EQ(UserSettings(copy).healthSeen(host), list);
  }

  const QString key = "healthSeen-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D=";
  // None of these reads as a list of strings. The escaped entry reaches the reader as ["a",null],
  // where one element of another type rejects the whole list and not just that element.
  for (const char* value : {"updates", "updates, restart", "7", "\"[1]\"", "\"[\\\"a\\\",null]\"", "@Invalid()", ""}) {
    SCOPED_TRACE(value);
    const QString hand = freshFile();
    writeAll(hand, ("[General]\n" + key + value + "\n").toUtf8());
    EXPECT_EQ(UserSettings(hand).healthSeen(host), std::nullopt);
  }
  // A list that was never stored gives nullopt too, so callers see absent and unreadable lists
  // alike.
  EXPECT_EQ(UserSettings(freshFile()).healthSeen(host), std::nullopt);
}

// Qt Quick Test program of the chat rows: the Velmora.Conversation module, the app's own
// settings in a temporary XDG_CONFIG_HOME (given to the tests as `settings`), and
// `rowsTest`, which makes the conversation items the rows show (QML cannot build them) and
// the tool pictures' bytes: a small PNG, a tall one, junk, one cut short and a header that
// declares a picture far beyond the allocation limit.
#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtEndian>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include "chat/tests/PngFixtures.h"
#include "sessions/Attachments.h"
#include "sessions/ChatItem.h"
#include "store/UserSettings.h"

Q_IMPORT_QML_PLUGIN(Velmora_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)

using namespace vl::app;

namespace {

using pngtest::hugeHeader;
using pngtest::png;

QByteArray picture(const QString& name) {
  if (name == QLatin1String("small")) return png(2, 2);
  if (name == QLatin1String("tall")) return png(20, 2000);
  if (name == QLatin1String("cut")) return png(40, 40).left(60);
  if (name == QLatin1String("huge")) return hugeHeader();
  return QByteArray("\x89PNG not really a picture", 25);
}

ChatItem::Decision decisionOf(const QString& name) {
  if (name == QLatin1String("allowed")) return ChatItem::Decision::allowed;
  if (name == QLatin1String("denied")) return ChatItem::Decision::denied;
  return ChatItem::Decision::pending;
}

QVariant value(qint64 id, ChatItem::Kind kind) { return QVariant::fromValue(ChatItem{id, std::move(kind)}); }

}  // namespace

class RowsTest : public QObject {
  Q_OBJECT

 public:
  Q_INVOKABLE QVariant user(qint64 id, const QString& text) const { return value(id, ChatItem::User{text}); }
  Q_INVOKABLE QVariant assistant(qint64 id, const QString& text) const { return value(id, ChatItem::Assistant{text}); }
  Q_INVOKABLE QVariant thinking(qint64 id, const QString& text) const { return value(id, ChatItem::Thinking{text}); }
  Q_INVOKABLE QVariant notice(qint64 id, const QString& text) const { return value(id, ChatItem::Notice{text}); }
  Q_INVOKABLE QVariant question(qint64 id) const {
    return value(id, ChatItem::Question{QStringLiteral("q1"), {AskQuestion{QStringLiteral("Which?"), {}, {}, false}}, {}});
  }
  Q_INVOKABLE QVariant plan(qint64 id) const {
    return value(id, ChatItem::Plan{QStringLiteral("p1"), QStringLiteral("the plan"), ChatItem::Decision::pending});
  }
  Q_INVOKABLE QVariant permission(qint64 id, const QString& requestID, const QString& tool, const QString& summary,
                                  const QString& decision) const {
    return value(id, ChatItem::Permission{requestID, tool, summary, decisionOf(decision)});
  }
  // A tool step from {name, summary, result, failed, diff, image}; a key left out is an
  // absent value; `image` names a picture (small, tall, cut, huge, anything else: junk).
  Q_INVOKABLE QVariant tool(qint64 id, const QVariantMap& step) const {
    ChatItem::Tool t;
    t.name = step.value(QStringLiteral("name")).toString();
    t.summary = step.value(QStringLiteral("summary")).toString();
    if (step.contains(QStringLiteral("result"))) t.result = step.value(QStringLiteral("result")).toString();
    t.failed = step.value(QStringLiteral("failed")).toBool();
    if (step.contains(QStringLiteral("diff"))) t.diff = step.value(QStringLiteral("diff")).toString();
    if (step.contains(QStringLiteral("image"))) t.image = picture(step.value(QStringLiteral("image")).toString());
    return value(id, std::move(t));
  }
  // The items as the chat list hands a run over: one QList<ChatItem>.
  Q_INVOKABLE QVariant run(const QVariantList& items) const {
    QList<ChatItem> out;
    for (const QVariant& v : items) out.append(v.value<ChatItem>());
    return QVariant::fromValue(out);
  }
  Q_INVOKABLE QString withAttachments(const QString& text, const QStringList& paths) const {
    return appendAttachmentList(text, paths);
  }
};

class Setup : public QObject {
  Q_OBJECT
 public:
  // before the application exists, so QSettings takes the temporary folder
  Setup() { qputenv("XDG_CONFIG_HOME", configDir_.path().toLocal8Bit()); }

 public slots:
  void applicationAvailable() { QGuiApplication::setApplicationName(QStringLiteral("Velmora")); }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    if (!settings_) settings_ = std::make_unique<UserSettings>();
    engine->rootContext()->setContextProperty(QStringLiteral("settings"), settings_.get());
    engine->rootContext()->setContextProperty(QStringLiteral("rowsTest"), &test_);
  }
  void cleanupTestCase() { settings_.reset(); }

 private:
  QTemporaryDir configDir_;
  std::unique_ptr<UserSettings> settings_;
  RowsTest test_;
};

QUICK_TEST_MAIN_WITH_SETUP(rows, Setup)

#include "quick_main.moc"

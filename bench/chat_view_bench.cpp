// The chat screen over a 1,200-item conversation of mixed kinds (messages, replies with
// code, runs of tool steps with diffs, thinking), beside a plain ListView of Text delegates
// over the same texts, in windows of the same size (run it under Xvfb; offscreen works too).
// Two measures, each taken in the same run for both lists:
//   - append: from appending one item to the next frame the window swaps;
//   - flick: the frame times while the list is moved from its top to its bottom, half a
//     window at a time.
// Target: each at most 3x the plain list ("ratio"). After the flick, "delegates" counts the
// screen's live rows and "inReach" those of them within the window and the list's cache:
// the two must stay about equal (rows are made only near the visible area).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include "FakeCore.h"
#include "sessions/AgentChatView.h"
#include "sessions/AgentSessionModel.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"

Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ChatPlugin)

using namespace vl::app;

namespace {

constexpr int kItems = 1200;
constexpr int kWidth = 900;
constexpr int kHeight = 700;

QGuiApplication& app() {
  static int argc = 1;
  static char arg0[] = "chat_view_bench";
  static char* argv[] = {arg0, nullptr};
  static QGuiApplication* a = [] {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QGuiApplication(argc, argv);
  }();
  return *a;
}

const QString kCode = QStringLiteral(
    "Here is the fix:\n\n```cpp\nint main(int argc, char** argv) {\n  return run(argc, argv);\n}\n```\n\nThat "
    "should build now.");

// The i-th item of the conversation, in turns of six.
ChatItem::Kind itemKind(int i) {
  switch (i % 6) {
    case 0: return ChatItem::User{QStringLiteral("Please fix the failing build, step %1").arg(i)};
    case 1: return ChatItem::Assistant{kCode};
    case 2:
      return ChatItem::Tool{QStringLiteral("Edit"), QStringLiteral("/srv/app/main.c"), QStringLiteral("ok"), false,
                            QStringLiteral("-int main() {\n-  return 0;\n+int main(int argc, char** argv) {\n+  return "
                                           "run(argc, argv);"),
                            std::nullopt};
    case 3:
      return ChatItem::Tool{QStringLiteral("Bash"), QStringLiteral("make -j3"), QStringLiteral("built 12 targets"),
                            false, std::nullopt, std::nullopt};
    case 4: return ChatItem::Thinking{QStringLiteral("The linker wants the run function first.")};
    default: return ChatItem::Assistant{QStringLiteral("Done: the build passes and the test is green.")};
  }
}

QString itemText(int i) {
  const ChatItem item{i, itemKind(i)};
  const QString text = item.textValue();
  return text.isEmpty() ? item.summaryValue() : text;
}

// Waits for the window's next swapped frame, at most a second.
void nextFrame(QQuickWindow& window) {
  QEventLoop loop;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
  QTimer::singleShot(1000, &loop, &QEventLoop::quit);
  window.requestUpdate();
  loop.exec();
}

// One of the two lists in its own window: the chat screen or the plain list.
struct Side {
  virtual ~Side() = default;
  virtual void append(int i) = 0;
  virtual QQuickItem* list() = 0;
  QQuickWindow window;
};

struct Screen : Side {
  Screen() {
    HostStore::Options o;  // no vault, no sync
    o.arguments = QStringList{QStringLiteral("chat_view_bench"), QStringLiteral("--selftest-link")};
    store = std::make_unique<HostStore>(std::move(o));
    fakecore::reset();
    // the screen connects when shown: this server is offline
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) {
      return fakecore::Reply(R"({"ok":false,"code":"connect_failed","error":"offline"})");
    };
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    link = std::make_shared<HostLink>(h, *store);
    SessionTarget t;
    t.name = QStringLiteral("bench");
    t.title = QStringLiteral("Bench");
    t.path = QStringLiteral("/srv/app");
    t.chat = true;
    model = std::make_unique<AgentSessionModel>(t, link);
    settings = std::make_unique<UserSettings>(dir.filePath(QStringLiteral("settings.ini")));
    settings->setChatInspector(false);
    model->setSettings(settings.get());
    for (int i = 0; i < kItems; ++i) model->appendItem(itemKind(i));
    view = std::make_unique<AgentChatView>(model.get());
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(import Velmora.Conversation
AgentChatView {})",
                      QUrl(QStringLiteral("qrc:/chat_view_bench/Screen.qml")));
    root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{QStringLiteral("view"), QVariant::fromValue<QObject*>(view.get())},
         {QStringLiteral("settings"), QVariant::fromValue<QObject*>(settings.get())},
         {QStringLiteral("width"), kWidth},
         {QStringLiteral("height"), kHeight}})));
    if (!root) qFatal("%s", qPrintable(component.errorString()));
    root->setParentItem(window.contentItem());
  }
  ~Screen() override {
    root.reset();
    view.reset();
    model.reset();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    link.reset();
  }
  void append(int i) override { model->appendItem(itemKind(i)); }
  QQuickItem* list() override { return qvariant_cast<QQuickItem*>(root->property("list")); }

  QTemporaryDir dir;
  std::unique_ptr<HostStore> store;
  std::shared_ptr<HostLink> link;
  std::unique_ptr<AgentSessionModel> model;
  std::unique_ptr<UserSettings> settings;
  std::unique_ptr<AgentChatView> view;
  QQmlEngine engine;
  std::unique_ptr<QQuickItem> root;
};

struct Plain : Side {
  Plain() {
    QStringList texts;
    for (int i = 0; i < kItems; ++i) texts << itemText(i);
    model.setStringList(texts);
    engine.rootContext()->setContextProperty(QStringLiteral("texts"), &model);
    QQmlComponent component(&engine);
    component.setData(R"(import QtQuick
ListView {
    width: 900
    height: 700
    spacing: 16
    model: texts
    delegate: Text {
        required property string display
        width: ListView.view.width - 32
        x: 16
        text: display
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
})",
                      QUrl(QStringLiteral("qrc:/chat_view_bench/Plain.qml")));
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!root) qFatal("%s", qPrintable(component.errorString()));
    root->setParentItem(window.contentItem());
  }
  void append(int i) override {
    const int row = model.rowCount();
    model.insertRows(row, 1);
    model.setData(model.index(row), itemText(i));
    QMetaObject::invokeMethod(root.get(), "positionViewAtEnd");
  }
  QQuickItem* list() override { return root.get(); }

  QStringListModel model;
  QQmlEngine engine;
  std::unique_ptr<QQuickItem> root;
};

void show(Side& side) {
  side.window.resize(kWidth, kHeight);
  side.window.show();
  for (int i = 0; i < 3; ++i) nextFrame(side.window);
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Seconds from each append to the frame that shows it.
std::vector<double> appendTimes(Side& side, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    QElapsedTimer timer;
    timer.start();
    side.append(kItems + i);
    nextFrame(side.window);
    out.push_back(double(timer.nsecsElapsed()) / 1e9);
  }
  return out;
}

// Seconds per frame while the list moves from its top to its bottom.
std::vector<double> flickTimes(Side& side) {
  QQuickItem* list = side.list();
  QMetaObject::invokeMethod(list, "positionViewAtBeginning");
  nextFrame(side.window);
  std::vector<double> out;
  for (int step = 0; step < 4000; ++step) {
    const double y = list->property("contentY").toDouble();
    const double end = list->property("originY").toDouble() + list->property("contentHeight").toDouble() +
                       list->property("bottomMargin").toDouble() - list->height();
    if (y >= end - 1) break;
    QElapsedTimer timer;
    timer.start();
    list->setProperty("contentY", std::min(end, y + kHeight / 2.0));
    nextFrame(side.window);
    out.push_back(double(timer.nsecsElapsed()) / 1e9);
  }
  return out;
}

// The screen's live rows, and those of them that lie within the window or its cache.
std::pair<int, int> liveDelegates(QQuickItem* list) {
  auto* content = qvariant_cast<QQuickItem*>(list->property("contentItem"));
  const double top = list->property("contentY").toDouble() - list->property("cacheBuffer").toDouble();
  const double bottom = list->property("contentY").toDouble() + list->height() +
                        list->property("cacheBuffer").toDouble();
  int live = 0;
  int inReach = 0;
  for (QQuickItem* child : content->childItems()) {
    if (!child->objectName().startsWith(QLatin1String("block")) || !child->isVisible()) continue;
    ++live;
    inReach += child->y() < bottom && child->y() + child->height() > top;
  }
  return {live, inReach};
}

void BM_AppendToFrame(benchmark::State& state) {
  app();
  Screen screen;
  Plain plain;
  show(screen);
  show(plain);
  double ratio = 0;
  for (auto _ : state) {
    const double s = median(appendTimes(screen, 30));
    const double p = median(appendTimes(plain, 30));
    state.SetIterationTime(s);
    ratio = s / p;
    state.counters["plainSeconds"] = p;
  }
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_AppendToFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FlickFrames(benchmark::State& state) {
  app();
  Screen screen;
  Plain plain;
  show(screen);
  show(plain);
  double ratio = 0;
  for (auto _ : state) {
    const double s = median(flickTimes(screen));
    const double p = median(flickTimes(plain));
    state.SetIterationTime(s);
    ratio = s / p;
    state.counters["plainSeconds"] = p;
  }
  QQuickItem* list = screen.list();
  state.counters["ratio"] = ratio;
  const auto [live, inReach] = liveDelegates(list);
  state.counters["delegates"] = live;
  state.counters["inReach"] = inReach;
}
BENCHMARK(BM_FlickFrames)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

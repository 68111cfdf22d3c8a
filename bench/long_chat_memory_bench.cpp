// The chat screen's memory over a long chat: the screen in a window with an empty chat
// ("beforeMB"), then with 10,000 items appended one by one as a session streams them (a
// frame drawn every 50; the list passes its cap of 1,200 items again and again and is cut
// back each time: "withMB"), then after the memory warning cuts the list to its last items
// and the window has drawn again ("afterMB"). All are the process's resident memory
// (VmRSS). Target: "ratio" = after / before at most 1.1 (memory comes back within 10 %).
// "shownMB" is taken once the first two turns (12 items, every kind of row) are on screen,
// and "ratioShown" = after / shown: the part of the growth that the long chat holds, without
// what the first rows of each kind cost once (their compiled components, fonts, patterns).
// Run it under Xvfb; offscreen works too.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "FakeCore.h"
#include "link/NotificationBus.h"
#include "sessions/AgentChatView.h"
#include "sessions/AgentSessionModel.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"

Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ChatPlugin)

using namespace vl::app;

namespace {

constexpr int kMessages = 10000;
constexpr int kFrameEvery = 50;

QGuiApplication& app() {
  static int argc = 1;
  static char arg0[] = "long_chat_memory_bench";
  static char* argv[] = {arg0, nullptr};
  static QGuiApplication* a = [] {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QGuiApplication(argc, argv);
  }();
  return *a;
}

double rssMB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return double(std::strtol(line.c_str() + 6, nullptr, 10)) / 1024.0;
  return 0;
}

// A reply of about 0.5 to 6 KB: paragraphs, a list and a code block, different each time.
QString reply(int i) {
  QString s = QStringLiteral("Here is what I found in step %1.\n\n").arg(i);
  const int paragraphs = 1 + i % 5;
  for (int p = 0; p < paragraphs; ++p)
    s += QStringLiteral("The build of target %1 fails because the linker sees the run function only after main; "
                        "moving it up, or declaring it first, fixes that. Paragraph %2 of the reply.\n\n")
             .arg(i)
             .arg(p);
  s += QStringLiteral("- first point %1\n- second point\n- third point\n\n```cpp\n").arg(i);
  const int lines = 4 + (i * 7) % 40;
  for (int l = 0; l < lines; ++l)
    s += QStringLiteral("int value%1 = compute(%2, \"text %1\"); // line %2\n").arg(l).arg(i);
  s += QStringLiteral("```\n\nThat should build now.");
  return s;
}

// The output of a command: about 1 to 9 KB.
QString output(int i) {
  QString s;
  const int lines = 20 + (i * 13) % 160;
  for (int l = 0; l < lines; ++l) s += QStringLiteral("[%1/%2] Building CXX object src/file%1.cpp.o\n").arg(l).arg(i);
  return s;
}

// The i-th item of the chat, in turns of six, each text different.
ChatItem::Kind itemKind(int i) {
  switch (i % 6) {
    case 0: return ChatItem::User{QStringLiteral("Please fix the failing build, step %1").arg(i)};
    case 1: return ChatItem::Assistant{reply(i)};
    case 2:
      return ChatItem::Tool{QStringLiteral("Edit"), QStringLiteral("/srv/app/main%1.c").arg(i), QStringLiteral("ok"),
                            false,
                            QStringLiteral("-int main() {\n-  return 0;\n+int main(int argc, char** argv) {\n+  return "
                                           "run(argc, argv);"),
                            std::nullopt};
    case 3:
      return ChatItem::Tool{QStringLiteral("Bash"), QStringLiteral("make -j3 target%1").arg(i), output(i), false,
                            std::nullopt, std::nullopt};
    case 4: return ChatItem::Thinking{QStringLiteral("The linker wants the run function first (%1).").arg(i)};
    default: return ChatItem::Assistant{reply(i + 3)};
  }
}

// Lets the window draw: the next swapped frame, at most a second, then the posted events.
void drawn(QQuickWindow& window) {
  QEventLoop loop;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
  QTimer::singleShot(1000, &loop, &QEventLoop::quit);
  window.requestUpdate();
  loop.exec();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

struct Screen {
  Screen() {
    HostStore::Options o;  // no vault, no sync
    o.arguments = QStringList{QStringLiteral("long_chat_memory_bench"), QStringLiteral("--selftest-link")};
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
    view = std::make_unique<AgentChatView>(model.get());
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(import Velmora.Conversation
ChatScreen {})",
                      QUrl(QStringLiteral("qrc:/long_chat_memory_bench/Screen.qml")));
    // Qt crashes when asked to create from a component that did not load
    if (!component.isReady()) qFatal("%s", qPrintable(component.errorString()));
    root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{QStringLiteral("view"), QVariant::fromValue<QObject*>(view.get())},
         {QStringLiteral("settings"), QVariant::fromValue<QObject*>(settings.get())},
         {QStringLiteral("width"), 900},
         {QStringLiteral("height"), 700}})));
    if (!root) qFatal("%s", qPrintable(component.errorString()));
    root->setParentItem(window.contentItem());
    window.resize(900, 700);
    window.show();
  }
  ~Screen() {
    root.reset();
    view.reset();
    model.reset();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    link.reset();
  }

  QTemporaryDir dir;
  std::unique_ptr<HostStore> store;
  std::shared_ptr<HostLink> link;
  std::unique_ptr<AgentSessionModel> model;
  std::unique_ptr<UserSettings> settings;
  std::unique_ptr<AgentChatView> view;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
};

void BM_LongChatMemory(benchmark::State& state) {
  app();
  constexpr int kFirstTurns = 12;
  double before = 0, shown = 0, with = 0, after = 0;
  qsizetype kept = 0;
  for (auto _ : state) {
    Screen s;
    for (int i = 0; i < 10; ++i) drawn(s.window);
    before = rssMB();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kFirstTurns; ++i) s.model->appendItem(itemKind(i));
    for (int i = 0; i < 10; ++i) drawn(s.window);
    shown = rssMB();
    for (int i = kFirstTurns; i < kMessages; ++i) {
      s.model->appendItem(itemKind(i));
      if (i % kFrameEvery == kFrameEvery - 1) drawn(s.window);
    }
    for (int i = 0; i < 10; ++i) drawn(s.window);
    with = rssMB();
    NotificationBus::shared().postMemoryTrim();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1500) drawn(s.window);
    after = rssMB();
    kept = s.model->items().size();
    state.SetIterationTime(double(t.elapsed()) / 1000.0);
  }
  state.counters["beforeMB"] = before;
  state.counters["shownMB"] = shown;
  state.counters["withMB"] = with;
  state.counters["afterMB"] = after;
  state.counters["items"] = double(kept);
  state.counters["ratio"] = before > 0 ? after / before : 0;
  state.counters["ratioShown"] = shown > 0 ? after / shown : 0;
}
BENCHMARK(BM_LongChatMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

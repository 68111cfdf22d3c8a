// The Chats page over 150 chats (the host agent's list limit), offscreen: it grows by its
// more row to all rows as the view scrolls to its end, then takes a five-letter search
// typed one letter at a time (its own filter only: the server is never connected). The
// baseline is the same chat-row delegate in a plain ListView over a fixed list of the same
// 150 rows, scrolled to its end and filtered by the same five texts. Target: the page takes
// at most 1.5x the baseline's time (counter "ratio" of BM_PageOverPlain, the two in turn,
// medians of five rounds). Only those steps are timed (from making the list to
// dropping it), not the set-up and tear-down of the page's store and link.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>

#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include "LaunchTestSupport.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "terminal/TerminalView.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

using namespace vl::app;

namespace {

constexpr int kChats = 150;
const char* const kTyped[] = {"p", "pr", "pro", "proj", "proje"};

QQmlEngine& engine() {
  static int argc = 1;
  static char arg0[] = "chats_page_bench";
  static char* argv[] = {arg0, nullptr};
  static QQmlEngine* e = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    new QGuiApplication(argc, argv);
    auto* engine = new QQmlEngine;
    engine->addImportPath(QStringLiteral("qrc:/"));
    return engine;
  }();
  return *e;
}

QList<ChatInfo> someChats(int64_t now) {
  QList<ChatInfo> out;
  for (int i = 0; i < kChats; ++i) {
    ChatInfo c;
    c.id = QStringLiteral("chat-%1").arg(i);
    c.dir = QStringLiteral("/srv/project-%1").arg(i % 7);
    c.title = QStringLiteral("Chat number %1 about the build").arg(i);
    c.last = QStringLiteral("The last message of chat %1").arg(i);
    c.updated = now - int64_t(i) * 4000;
    out << c;
  }
  return out;
}

std::unique_ptr<QQuickItem> make(const QByteArray& qml, QQuickWindow& window, const QVariantMap& props) {
  QQmlComponent component(&engine());
  component.setData(qml, QUrl(QStringLiteral("qrc:/bench/Page.qml")));
  QObject* o = component.createWithInitialProperties(props);
  if (!o) qFatal("%s", qPrintable(component.errorString()));
  auto* item = qobject_cast<QQuickItem*>(o);
  item->setParentItem(window.contentItem());
  return std::unique_ptr<QQuickItem>(item);
}

// Scrolls the list to its end until it stops growing.
void scrollToEnd(QQuickItem* list) {
  int count = -1;
  while (count != list->property("count").toInt()) {
    count = list->property("count").toInt();
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
}

// One round of the page; its time, and the rows it showed in `rows`.
double pageRound(int& rows) {
  launchtest::StoreOnDisk fx;
  UserSettings settings(QString::fromStdString(fx.dir.file("app.conf")));
  ScenePhase phase;
  Host host;
  host.name = QStringLiteral("box");
  fx.store->saveHost(host);
  HostLink::Options o;
  o.clock = &fx.clock;
  o.settings = &settings;
  auto link = std::make_shared<HostLink>(host, *fx.store, o);
  HostDetailView page(link, HostDetailView::Selection{},
                      HostDetailView::Environment{*fx.store, settings, phase, fx.clock, ownerCheck()});
  link->setChats(someChats(fx.clock.nowDateTime().toSecsSinceEpoch()));
  QQuickWindow window;
  window.resize(480, 800);
  window.show();
  QElapsedTimer timer;
  timer.start();

  auto list = make("import Velmora.Window\nChatsPage { width: 480; height: 800 }", window,
                   {{QStringLiteral("host"), QVariant::fromValue<QObject*>(&page)}});
  QCoreApplication::processEvents();
  scrollToEnd(list.get());
  for (const char* t : kTyped) {
    page.setSearch(QString::fromUtf8(t));
    QCoreApplication::processEvents();
  }
  rows = list->property("count").toInt();
  list.reset();
  return double(timer.nsecsElapsed()) / 1e9;
}

void BM_ChatsPage(benchmark::State& state) {
  engine();
  int rows = 0;
  for (auto _ : state) state.SetIterationTime(pageRound(rows));
  state.counters["rows"] = rows;
}
BENCHMARK(BM_ChatsPage)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// One round of the baseline; its time, and the rows it showed in `shown`.
double plainRound(int& shown) {
  QVariantList rows;
  const int64_t now = QDateTime::currentSecsSinceEpoch();
  for (const ChatInfo& c : someChats(now))
    rows << QVariantMap{{QStringLiteral("chatID"), c.id},
                        {QStringLiteral("title"), c.title},
                        {QStringLiteral("time"), QStringLiteral("1h ago")},
                        {QStringLiteral("subtitle"), *c.last},
                        {QStringLiteral("folder"), lastPathComponent(c.dir)}};
  const QByteArray qml = R"(
import QtQuick
import Velmora.Window
ListView {
    id: list
    required property var all
    property string search: ""
    width: 480; height: 800
    model: search === "" ? all : all.filter(r => (r.title + "\n" + r.folder + "\n" + r.subtitle).toLowerCase().indexOf(search) >= 0)
    delegate: ChatRow {
        required property var modelData
        width: ListView.view.width
        chatID: modelData.chatID; title: modelData.title; time: modelData.time
        subtitle: modelData.subtitle; folder: modelData.folder; showFolder: true
        pinned: false; status: ""; statusLabel: ""; actions: null
    }
}
)";
  QQuickWindow window;
  window.resize(480, 800);
  window.show();
  QElapsedTimer timer;
  timer.start();
  auto list = make(qml, window, {{QStringLiteral("all"), rows}});
  QCoreApplication::processEvents();
  scrollToEnd(list.get());
  for (const char* t : kTyped) {
    list->setProperty("search", QString::fromUtf8(t));
    QCoreApplication::processEvents();
  }
  shown = list->property("count").toInt();
  list.reset();
  return double(timer.nsecsElapsed()) / 1e9;
}

void BM_PlainListBaseline(benchmark::State& state) {
  engine();
  int rows = 0;
  for (auto _ : state) state.SetIterationTime(plainRound(rows));
  state.counters["rows"] = rows;
}
BENCHMARK(BM_PlainListBaseline)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// Both in turn, five rounds each; "ratio" is the page's median over the baseline's.
void BM_PageOverPlain(benchmark::State& state) {
  engine();
  constexpr int kRounds = 5;
  double ratio = 0;
  for (auto _ : state) {
    std::vector<double> page, plain;
    int rows = 0;
    for (int i = 0; i < kRounds; ++i) {
      page.push_back(pageRound(rows));
      plain.push_back(plainRound(rows));
    }
    std::sort(page.begin(), page.end());
    std::sort(plain.begin(), plain.end());
    ratio = page[kRounds / 2] / plain[kRounds / 2];
    state.SetIterationTime(page[kRounds / 2]);
  }
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_PageOverPlain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

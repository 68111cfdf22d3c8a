// The diff page over a 409,600-byte diff of about 10,000 lines, offscreen: the time from the
// host agent's reply (the page already shown, its spinner up) to the first frame with the
// lines, and a scroll from top to bottom one page per frame. The baseline is a plain
// ListView with a bare Text delegate in the page's row font over the same lines (cut from
// the same text), timed the same way in the same run, round by round. Targets: counters "firstFrameRatio" and "scrollRatio" (page
// / plain, each the median of its rounds) at most 1.5; "delegates", the most rows alive at
// once during the scroll, stays near "visibleRows" plus the list's cache, far below "lines".
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringListModel>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "HealthSheetWorld.h"
#include "health/DiffViewModel.h"

using namespace vl::app;

namespace {

constexpr int kWidth = 700;
constexpr int kHeight = 500;

QQmlEngine& engine() {
  static int argc = 1;
  static char arg0[] = "diff_view_bench";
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

// About 10,000 lines of a unified diff, 409,600 bytes: hunks of context, removed and added
// lines of varied lengths.
const QString& bigDiff() {
  static const QString text = [] {
    QString s = QStringLiteral("diff --git a/src/big.c b/src/big.c\nindex 1a2b3c4..5d6e7f8 100644\n--- a/src/big.c\n+++ b/src/big.c\n");
    for (int i = 0; s.size() < 409600; ++i) {
      if (i % 40 == 0) s += QStringLiteral("@@ -%1,40 +%1,40 @@ static int part_%2(void)\n").arg(i + 1).arg(i);
      const QChar mark = i % 7 == 0 ? QLatin1Char('-') : i % 5 == 0 ? QLatin1Char('+') : QLatin1Char(' ');
      s += mark + QStringLiteral("  v%1 = f(v%1, %2);").arg(i).arg(i * 31 % 977) + QString(i % 9, QLatin1Char(' ')) +
           QStringLiteral("// a note\n");
    }
    s.truncate(409600);
    return s;
  }();
  return text;
}

std::unique_ptr<QQuickItem> make(const QByteArray& qml, QQuickWindow& window, const QVariantMap& props) {
  QQmlComponent component(&engine());
  component.setData(qml, QUrl(QStringLiteral("qrc:/bench/DiffBench.qml")));
  QObject* o = component.createWithInitialProperties(props);
  if (!o) qFatal("%s", qPrintable(component.errorString()));
  auto* item = qobject_cast<QQuickItem*>(o);
  item->setParentItem(window.contentItem());
  item->setSize(QSizeF(kWidth, kHeight));
  return std::unique_ptr<QQuickItem>(item);
}

QQuickItem* listIn(QQuickItem* root) {
  if (root->objectName() == QLatin1String("diffLines")) return root;
  return root->findChild<QQuickItem*>(QStringLiteral("diffLines"));
}

// Rows alive in the list now (pooled ones included).
int delegates(QQuickItem* list) {
  auto* content = qvariant_cast<QQuickItem*>(list->property("contentItem"));
  int n = 0;
  for (QQuickItem* child : content->childItems()) n += child->isVisible();
  return n;
}

void frame(QQuickWindow& window) {
  QCoreApplication::processEvents();
  (void)window.grabWindow();
}

// Pages down from top to bottom, one frame each; the most rows alive at any frame.
int scrollDown(QQuickWindow& window, QQuickItem* list) {
  int most = 0;
  list->setProperty("contentY", 0);
  for (;;) {
    frame(window);
    most = std::max(most, delegates(list));
    const qreal y = list->property("contentY").toReal();
    const qreal end = list->property("contentHeight").toReal() - list->height();
    if (y >= end) break;
    list->setProperty("contentY", std::min(end, y + list->height()));
  }
  return most;
}

const QByteArray kPage = R"(
import QtQuick
import Velmora.Health as Health
Health.DiffView {}
)";

const QByteArray kPlain = R"(
import QtQuick
ListView {
    objectName: "diffLines"
    clip: true
    // the page's row font, so that as many rows show
    delegate: Text {
        required property string display
        text: display
        font.family: "monospace"
        font.pointSize: Qt.application.font.pointSize * 10 / 13
    }
}
)";

struct Times {
  double firstFrame = 0;
  double scroll = 0;
  double reply = 0;  // of firstFrame: the model taking the reply, before any drawing
  int most = 0;
};

// The page: shown over a link whose diff answer never comes, then handed the reply.
Times timePage() {
  healthsheettest::World world;
  world.late("git diff -dir '/srv/p' -path 'src/big.c'", R"({"ok":true,"diff":"","truncated":false})");
  QQuickWindow window;
  window.resize(kWidth, kHeight);
  window.show();
  DiffViewModel model(world.link, QStringLiteral("/srv/p"), {QStringLiteral("src/big.c"), QStringLiteral("M")});
  auto page = make(kPage, window, {{QStringLiteral("diff"), QVariant::fromValue<QObject*>(&model)}});
  frame(window);
  Times t;
  QElapsedTimer clock;
  clock.start();
  model.show(bigDiff(), false);
  t.reply = double(clock.nsecsElapsed()) / 1e6;
  frame(window);
  t.firstFrame = double(clock.nsecsElapsed()) / 1e6;
  QQuickItem* list = listIn(page.get());
  clock.restart();
  t.most = scrollDown(window, list);
  t.scroll = double(clock.nsecsElapsed()) / 1e6;
  page.reset();
  world.openAll();
  return t;
}

Times timePlain() {
  QQuickWindow window;
  window.resize(kWidth, kHeight);
  window.show();
  QStringListModel model;
  auto list = make(kPlain, window, {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)}});
  frame(window);
  Times t;
  QElapsedTimer clock;
  clock.start();
  model.setStringList(bigDiff().split(QLatin1Char('\n')));
  t.reply = double(clock.nsecsElapsed()) / 1e6;
  frame(window);
  t.firstFrame = double(clock.nsecsElapsed()) / 1e6;
  clock.restart();
  t.most = scrollDown(window, list.get());
  t.scroll = double(clock.nsecsElapsed()) / 1e6;
  return t;
}

// Between sides: nothing here enters an event loop, so the views' deferred deletes and the
// script heap would otherwise pile up round after round and slow every later side.
void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  engine().collectGarbage();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void BM_DiffPage(benchmark::State& state) {
  engine();
  constexpr int kRounds = 9;
  std::vector<double> pageFirst, plainFirst, pageScroll, plainScroll, pageReply, plainReply;
  int most = 0;
  int rows = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      const Times p = timePage();
      settle();
      const Times b = timePlain();
      settle();
      pageFirst.push_back(p.firstFrame);
      pageReply.push_back(p.reply);
      plainReply.push_back(b.reply);
      pageScroll.push_back(p.scroll);
      plainFirst.push_back(b.firstFrame);
      plainScroll.push_back(b.scroll);
      most = std::max(most, p.most);
      rows = b.most;
    }
  }
  state.counters["lines"] = double(bigDiff().count(QLatin1Char('\n')) + 1);
  state.counters["firstFrameMs"] = median(pageFirst);
  state.counters["plainFirstFrameMs"] = median(plainFirst);
  state.counters["scrollMs"] = median(pageScroll);
  state.counters["plainScrollMs"] = median(plainScroll);
  state.counters["firstFrameRatio"] = median(pageFirst) / median(plainFirst);
  state.counters["scrollRatio"] = median(pageScroll) / median(plainScroll);
  state.counters["replyMs"] = median(pageReply);
  state.counters["plainReplyMs"] = median(plainReply);
  state.counters["delegates"] = most;
  state.counters["visibleRows"] = rows;
}
BENCHMARK(BM_DiffPage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

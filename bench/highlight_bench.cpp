// The coloured document of a 19,999-character code block (highlight, lay the runs onto the
// document, lay it out) beside the same text laid out uncoloured, in the same run. A
// streaming reply rebuilds its code blocks on every update. Target: the coloured document
// at most 1.3x the plain layout time (counter "ratio" of BM_ColouredOverPlain, each the
// median of its rounds, taken in turn). Counters: characters, runs. The parts: highlight
// alone, the runs laid onto a document, making the document, and the layout alone of the
// coloured document beside the same text with only its unshaped format (what the colour runs
// themselves cost the layout).
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <vector>

#include "chat/ReplyText.h"

namespace {

void ensureApp() {
  static int argc = 1;
  static char arg0[] = "highlight_bench";
  static char* argv[] = {arg0, nullptr};
  if (!QCoreApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
  }
}

// Mixed code of exactly 19,999 characters: keywords, numbers, strings, comments.
const QString& code() {
  static const QString text = [] {
    const QString lines[] = {
        QStringLiteral("func load(path: String) -> Int {\n"),
        QStringLiteral("    let count = 42 + 3.14 * items.count\n"),
        QStringLiteral("    if name == \"done\" { return nil } // finished\n"),
        QStringLiteral("for f in $(ls *.txt); do echo 'file' \"$f\"; done # shell\n"),
        QStringLiteral("const url = `https://example.com/${id}`; await fetch(url)\n"),
        QStringLiteral("def run(self): return [x for x in range(10) if x % 2]\n"),
    };
    QString s;
    for (int i = 0; s.size() < 19999; ++i) s += lines[i % 6];
    s.truncate(19999);
    return s;
  }();
  return text;
}

QTextDocument* makeDocument() {
  auto* doc = new QTextDocument;
  doc->setDefaultFont(QFont(QStringLiteral("DejaVu Sans Mono"), 12));
  doc->setTextWidth(900);
  doc->setPlainText(code());
  return doc;
}

void layOut(QTextDocument& doc) { benchmark::DoNotOptimize(doc.documentLayout()->documentSize()); }

void BM_PlainLayout(benchmark::State& state) {
  ensureApp();
  for (auto _ : state) {
    QTextDocument* doc = makeDocument();
    layOut(*doc);
    delete doc;
  }
  state.counters["characters"] = double(code().size());
}
BENCHMARK(BM_PlainLayout)->Unit(benchmark::kMillisecond);

void BM_ColouredLayout(benchmark::State& state) {
  ensureApp();
  qsizetype runs = 0;
  for (auto _ : state) {
    QTextDocument* doc = makeDocument();
    const QList<vl::app::ReplyText::Coloured> coloured = vl::app::ReplyText::highlight(doc->toPlainText());
    vl::app::ReplyText::apply(*doc, coloured);
    runs = coloured.size();
    layOut(*doc);
    delete doc;
  }
  state.counters["characters"] = double(code().size());
  state.counters["runs"] = double(runs);
}
BENCHMARK(BM_ColouredLayout)->Unit(benchmark::kMillisecond);

// Both in turn, 40 rounds each; "ratio" is the coloured median over the plain one.
void BM_ColouredOverPlain(benchmark::State& state) {
  ensureApp();
  constexpr int kRounds = 40;
  double ratio = 0;
  for (auto _ : state) {
    std::vector<qint64> plain, coloured;
    for (int i = 0; i < kRounds; ++i) {
      QElapsedTimer t;
      t.start();
      QTextDocument* doc = makeDocument();
      layOut(*doc);
      delete doc;
      plain.push_back(t.nsecsElapsed());
      t.restart();
      doc = makeDocument();
      vl::app::ReplyText::apply(*doc, vl::app::ReplyText::highlight(doc->toPlainText()));
      layOut(*doc);
      delete doc;
      coloured.push_back(t.nsecsElapsed());
    }
    std::sort(plain.begin(), plain.end());
    std::sort(coloured.begin(), coloured.end());
    ratio = double(coloured[kRounds / 2]) / double(plain[kRounds / 2]);
  }
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_ColouredOverPlain)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
namespace {
void BM_HighlightOnly(benchmark::State& state) {
  ensureApp();
  for (auto _ : state) benchmark::DoNotOptimize(vl::app::ReplyText::highlight(code()));
}
BENCHMARK(BM_HighlightOnly)->Unit(benchmark::kMillisecond);
void BM_ApplyNoLayout(benchmark::State& state) {
  ensureApp();
  const auto coloured = vl::app::ReplyText::highlight(code());
  for (auto _ : state) {
    QTextDocument* doc = makeDocument();
    vl::app::ReplyText::apply(*doc, coloured);
    delete doc;
  }
}
BENCHMARK(BM_ApplyNoLayout)->Unit(benchmark::kMillisecond);
void BM_MakeOnly(benchmark::State& state) {
  ensureApp();
  for (auto _ : state) {
    QTextDocument* doc = makeDocument();
    delete doc;
  }
}
BENCHMARK(BM_MakeOnly)->Unit(benchmark::kMillisecond);
}
namespace {
// The layout alone of a document made ready outside the timing.
template <class Prepare>
void layoutOnly(benchmark::State& state, Prepare prepare) {
  ensureApp();
  for (auto _ : state) {
    state.PauseTiming();
    QTextDocument* doc = makeDocument();
    prepare(*doc);
    state.ResumeTiming();
    layOut(*doc);
    state.PauseTiming();
    delete doc;
    state.ResumeTiming();
  }
}
void BM_ColouredLayoutOnly(benchmark::State& state) {
  const auto coloured = vl::app::ReplyText::highlight(code());
  layoutOnly(state, [&](QTextDocument& doc) { vl::app::ReplyText::apply(doc, coloured); });
}
BENCHMARK(BM_ColouredLayoutOnly)->Unit(benchmark::kMillisecond);
void BM_UnshapedLayoutOnly(benchmark::State& state) {
  layoutOnly(state, [](QTextDocument& doc) {
    QTextCharFormat unshaped;
    unshaped.setFontStyleStrategy(QFont::PreferNoShaping);
    QTextCursor cursor(&doc);
    cursor.select(QTextCursor::Document);
    cursor.setCharFormat(unshaped);
  });
}
BENCHMARK(BM_UnshapedLayoutOnly)->Unit(benchmark::kMillisecond);
void BM_PlainLayoutOnly(benchmark::State& state) {
  layoutOnly(state, [](QTextDocument&) {});
}
BENCHMARK(BM_PlainLayoutOnly)->Unit(benchmark::kMillisecond);
}  // namespace

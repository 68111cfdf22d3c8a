// The reply renderer, in one run beside Qt's Markdown reader on the same texts:
// - BM_ReplyBuild: a 1 MB mixed reply (paragraphs with inline marks, lists, code, tables)
//   parsed into blocks, each non-code block's inline Markdown styled onto a document of its
//   own (as the view has one text item per block), code blocks as plain text. Against
//   BM_SetMarkdown, QTextDocument::setMarkdown of the same text. Target: at most 1.5x.
//   BM_ReplyBuildColoured also colours the code blocks (reported, no target).
// - BM_Continuations/10000 and /100000: one list item with that many indented continuation
//   lines, parsed. Target: 100,000 at most 12x the time of 10,000 (linear).
// - BM_GrowingReply: a 200 KB reply grown in 2,000 steps, after each step parsed again and the
//   blocks from the first changed one restyled (what the view redraws), total time; beside
//   BM_GrowingSetMarkdown, setMarkdown of the same steps. Qt's reader takes tens of seconds
//   for the larger steps, so it runs every 20th step and reports the total of all 2,000 as
//   the counter estimated_total_ms (the sampled time × 20). Reported, no target.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextDocument>

#include <chrono>
#include <memory>
#include <vector>

#include "chat/ReplyText.h"

namespace {

using vl::app::ReplyText::Block;
namespace RT = vl::app::ReplyText;

void ensureApp() {
  static int argc = 1;
  static char arg0[] = "reply_text_bench";
  static char* argv[] = {arg0, nullptr};
  if (!QCoreApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
  }
}

// A mixed reply of at least `size` characters.
QString mixedReply(qsizetype size) {
  const QString section = QStringLiteral(
      "## Step %1: the *loader* and **its cache**\n"
      "The function `load(path)` reads the file, checks the ~~old~~ new header and returns the\n"
      "parsed [record](https://example.com/docs/record) or an error; see <https://example.com/x>.\n"
      "A second line with _emphasis_, a literal \\* star and `code with **stars**` in it.\n"
      "\n"
      "- first point with **strong** text\n"
      "  continued on the next line\n"
      "- second point with `inline` code\n"
      "  1. nested numbered item\n"
      "  2. another one with a [link](https://example.com/a?b=%1)\n"
      "\n"
      "```swift\n"
      "func load(path: String) -> Record? {\n"
      "    let data = try? Data(contentsOf: URL(fileURLWithPath: path)) // read\n"
      "    return data.flatMap { Record(bytes: $0, version: 42) }\n"
      "}\n"
      "```\n"
      "\n"
      "| name | size | kind |\n"
      "|------|------|------|\n"
      "| a.txt | 12 | file |\n"
      "| b | 0 | dir |\n"
      "\n"
      "---\n"
      "\n");
  QString text;
  for (int i = 0; text.size() < size; ++i) text += section.arg(i);
  return text;
}

const QString& megabyte() {
  static const QString text = mixedReply(1'000'000);
  return text;
}

const RT::InlineLook look{QColor(0, 0, 0, 25), QColor(0, 0, 255)};

// One block's document, as the view fills it.
void styleBlock(const Block& block, QTextDocument& doc, bool colourCode) {
  if (block.kind == Block::Kind::Code) {
    doc.setPlainText(block.text);
    if (colourCode) RT::applyHighlight(doc);
  } else if (block.kind != Block::Kind::Rule) {
    RT::write(doc, RT::inlineText(block.text), look);
  }
}

void build(benchmark::State& state, bool colourCode) {
  ensureApp();
  qsizetype count = 0;
  for (auto _ : state) {
    const QList<Block> blocks = RT::parse(megabyte());
    std::vector<std::unique_ptr<QTextDocument>> docs;
    docs.reserve(std::size_t(blocks.size()));
    for (const Block& b : blocks) {
      docs.push_back(std::make_unique<QTextDocument>());
      styleBlock(b, *docs.back(), colourCode);
    }
    count = blocks.size();
    benchmark::DoNotOptimize(docs.data());
  }
  state.counters["characters"] = double(megabyte().size());
  state.counters["blocks"] = double(count);
}

void BM_ReplyBuild(benchmark::State& state) { build(state, false); }
BENCHMARK(BM_ReplyBuild)->Unit(benchmark::kMillisecond);

void BM_ReplyBuildColoured(benchmark::State& state) { build(state, true); }
BENCHMARK(BM_ReplyBuildColoured)->Unit(benchmark::kMillisecond);

void BM_SetMarkdown(benchmark::State& state) {
  ensureApp();
  for (auto _ : state) {
    QTextDocument doc;
    doc.setMarkdown(megabyte());
    benchmark::DoNotOptimize(doc.blockCount());
  }
  state.counters["characters"] = double(megabyte().size());
}
BENCHMARK(BM_SetMarkdown)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Continuations(benchmark::State& state) {
  const QString text = QStringLiteral("- item") + QStringLiteral("\n  more words").repeated(state.range(0));
  for (auto _ : state) {
    const QList<Block> blocks = RT::parse(text);
    benchmark::DoNotOptimize(blocks.size());
  }
  state.counters["lines"] = double(state.range(0));
}
BENCHMARK(BM_Continuations)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

const QString& growing() {
  static const QString text = mixedReply(200'000).first(200'000);
  return text;
}

constexpr int kSteps = 2000;

void BM_GrowingReply(benchmark::State& state) {
  ensureApp();
  const QString& text = growing();
  qsizetype restyled = 0;
  for (auto _ : state) {
    QList<Block> shown;
    std::vector<std::unique_ptr<QTextDocument>> docs;
    restyled = 0;
    for (int step = 1; step <= kSteps; ++step) {
      const QList<Block> blocks = RT::parse(text.first(text.size() * step / kSteps));
      qsizetype first = 0;
      while (first < blocks.size() && first < shown.size() && blocks[first] == shown[first]) ++first;
      docs.resize(std::size_t(blocks.size()));
      for (qsizetype i = first; i < blocks.size(); ++i) {
        if (!docs[std::size_t(i)]) docs[std::size_t(i)] = std::make_unique<QTextDocument>();
        styleBlock(blocks[i], *docs[std::size_t(i)], true);
        ++restyled;
      }
      shown = blocks;
    }
  }
  state.counters["steps"] = kSteps;
  state.counters["restyled"] = double(restyled);
}
BENCHMARK(BM_GrowingReply)->Unit(benchmark::kMillisecond);

void BM_GrowingSetMarkdown(benchmark::State& state) {
  ensureApp();
  const QString& text = growing();
  constexpr int kEvery = 20;
  double seconds = 0;
  for (auto _ : state) {
    QTextDocument doc;
    const auto start = std::chrono::steady_clock::now();
    for (int step = kEvery; step <= kSteps; step += kEvery) doc.setMarkdown(text.first(text.size() * step / kSteps));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(doc.blockCount());
  }
  state.counters["sampled_steps"] = kSteps / kEvery;
  state.counters["estimated_total_ms"] = seconds * 1000 * kEvery;
}
BENCHMARK(BM_GrowingSetMarkdown)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// The chat list's passes over a conversation of 1,200 items (the session's cap) and of
// 12,000: the list's entries, the footers' texts, the waiting text and the list model's
// update after one appended item, each beside a plain copy of the same items made in the
// same run (counter "ratio" = pass / copy). Targets: every ratio at most 3; the 12,000-item
// run of a pass takes at most 12 times its 1,200-item run (counter "scale" of the second,
// beside "copyScale", the same for the copy).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "sessions/AgentChatView.h"
#include "sessions/ChatBlockList.h"

namespace {

using vl::app::AgentChatView;
using vl::app::ChatBlockList;
using vl::app::ChatItem;

// A conversation in turns of ten items: a message, replies, steps (one edit), an allowed
// request, a thinking block and a hidden tool; nothing waits, so the waiting text walks it all.
QList<ChatItem> conversation(qsizetype n) {
  QList<ChatItem> out;
  out.reserve(n);
  const QString text = QStringLiteral("Looking at the build files and the failing test now, one moment.");
  for (qsizetype i = 0; out.size() < n; ++i) {
    const auto id = [&] { return int64_t(out.size()); };
    const ChatItem::Kind turn[] = {
        ChatItem::User{QStringLiteral("fix the build ") + QString::number(i)},
        ChatItem::Assistant{text},
        ChatItem::Tool{QStringLiteral("Read"), QStringLiteral("/srv/app/main.c"), text, false, std::nullopt, std::nullopt},
        ChatItem::Tool{QStringLiteral("Edit"), QStringLiteral("/srv/app/main.c"), QStringLiteral("ok"), false,
                       QStringLiteral("-a\n+b"), std::nullopt},
        ChatItem::Permission{QStringLiteral("r"), QStringLiteral("Bash"), QStringLiteral("make"), ChatItem::Decision::allowed},
        ChatItem::Tool{QStringLiteral("Bash"), QStringLiteral("make"), text, false, std::nullopt, std::nullopt},
        ChatItem::Thinking{text},
        ChatItem::Tool{QStringLiteral("TodoWrite"), QString(), QString(), false, std::nullopt, std::nullopt},
        ChatItem::Assistant{text},
        ChatItem::Assistant{text},
    };
    for (const ChatItem::Kind& k : turn)
      if (out.size() < n) out.append(ChatItem{id(), k});
  }
  return out;
}

// Larger than the processor's caches: written before every timed round, so that both
// sizes start from memory. Warm, the 1,200 items stay in the cache from round to round and
// the 12,000 do not, and the scale counter would show the cache instead of the pass.
void evictCaches() {
  static std::vector<char> junk(std::size_t(64) << 20);
  static char round = 0;
  ++round;
  for (std::size_t i = 0; i < junk.size(); i += 64) junk[i] = round;
  benchmark::DoNotOptimize(junk.data());
  benchmark::ClobberMemory();
}

template <typename F>
double secondsPer(F&& f, int rounds) {
  std::chrono::steady_clock::duration total{};
  for (int i = 0; i < rounds; ++i) {
    evictCaches();
    const auto start = std::chrono::steady_clock::now();
    f();
    total += std::chrono::steady_clock::now() - start;
  }
  return std::chrono::duration<double>(total).count() / rounds;
}

// Item by item, as a copy that shares nothing with the list's storage.
double copySeconds(const QList<ChatItem>& items, int rounds) {
  return secondsPer(
      [&] {
        QList<ChatItem> copy;
        copy.reserve(items.size());
        for (const ChatItem& item : items) copy.append(item);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
      },
      rounds);
}

// The per-pass and copy times of the 1,200-item run, for the scale counters of the
// 12,000-item run. "copyScale" shows how the copy itself grows with the items.
std::map<std::string, std::pair<double, double>>& smallRuns() {
  static std::map<std::string, std::pair<double, double>> runs;
  return runs;
}

void report(benchmark::State& state, const char* pass, double seconds, double copy) {
  state.counters["ratio"] = seconds / copy;
  const std::string key(pass);
  if (state.range(0) == 1200) {
    smallRuns()[key] = {seconds, copy};
  } else if (smallRuns().count(key)) {
    state.counters["scale"] = seconds / smallRuns()[key].first;
    state.counters["copyScale"] = copy / smallRuns()[key].second;
  }
}

int rounds(benchmark::State& state) { return state.range(0) > 1200 ? 20 : 60; }

// One pure pass over the conversation, beside the copy.
template <typename Pass>
void BM_Pass(benchmark::State& state, const char* name, Pass pass) {
  const QList<ChatItem> items = conversation(state.range(0));
  double seconds = 0;
  double copy = 0;
  for (auto _ : state) {
    copy = copySeconds(items, rounds(state));
    // the clobber keeps the compiler from taking a pure pass out of the loop
    seconds = secondsPer(
        [&] {
          benchmark::DoNotOptimize(pass(items));
          benchmark::ClobberMemory();
        },
        rounds(state));
  }
  report(state, name, seconds, copy);
}

// The list model follows one appended item (a reply growing the newest turn).
void BM_ListUpdate(benchmark::State& state) {
  int argc = 1;
  char name[] = "chat_list_bench";
  char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
  const QList<ChatItem> base = conversation(state.range(0));
  const QMap<qint64, QString> checkpoints{{0, QStringLiteral("c0ffee")}};
  double seconds = 0;
  double copy = 0;
  for (auto _ : state) {
    copy = copySeconds(base, rounds(state));
    QList<ChatItem> items = base;
    // room for the appends, so that the rounds time the list model and not the list's growth
    items.reserve(base.size() + rounds(state));
    ChatBlockList list(nullptr);
    list.update(items, true, checkpoints);
    seconds = secondsPer(
        [&] {
          items.append(ChatItem{int64_t(items.size()), ChatItem::Assistant{QStringLiteral("more")}});
          list.update(items, true, checkpoints);
        },
        rounds(state));
  }
  report(state, "listUpdate", seconds, copy);
}

BENCHMARK_CAPTURE(BM_Pass, blocks, "blocks", [](const QList<ChatItem>& items) { return AgentChatView::blocks(items); })
    ->Arg(1200)->Arg(12000)->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Pass, replyTexts, "replyTexts",
                  [](const QList<ChatItem>& items) { return AgentChatView::replyTexts(items, false); })
    ->Arg(1200)->Arg(12000)->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Pass, waitingText, "waitingText",
                  [](const QList<ChatItem>& items) { return AgentChatView::waitingText(items); })
    ->Arg(1200)->Arg(12000)->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListUpdate)->Arg(1200)->Arg(12000)->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace

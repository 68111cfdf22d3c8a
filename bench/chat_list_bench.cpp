// The chat list's passes over a conversation of 1,200 items (the session's cap) and of
// 12,000: the list's entries, the footers' texts, the waiting text and the list model's
// update after one appended item (told, as the session tells it, how many items at the
// head stand; "listUpdateUntold" without), each beside a plain copy of the same items made
// in the same run (counter "ratio" = pass / copy, each the median of its rounds). Targets:
// every ratio at most 3; the 12,000-item run of a pass takes at most 12 times its 1,200-item
// run (counter "scale" of the second, beside "copyScale", the same for the copy).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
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

// Times each of `timed` once per round, one after the other and each from memory, and
// gives each one's median round. Taken side by side, the passes and their copies meet the
// same machine (other processes come and go on a shared one), and the median leaves out
// the rounds that another process interrupted.
std::vector<double> medians(const std::vector<std::function<void()>>& timed, int rounds) {
  std::vector<std::vector<double>> times(timed.size());
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t k = 0; k < timed.size(); ++k) {
      evictCaches();
      const auto start = std::chrono::steady_clock::now();
      timed[k]();
      times[k].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::vector<double> out;
  for (std::vector<double>& t : times) {
    std::nth_element(t.begin(), t.begin() + rounds / 2, t.end());
    out.push_back(t[rounds / 2]);
  }
  return out;
}

// Item by item, as a copy that shares nothing with the list's storage.
std::function<void()> copyOf(const QList<ChatItem>& items) {
  return [&items] {
    QList<ChatItem> copy;
    copy.reserve(items.size());
    for (const ChatItem& item : items) copy.append(item);
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
  };
}

int rounds(benchmark::State& state) { return state.range(0) > 1200 ? 101 : 201; }

// The 12,000-item run also times the pass and the copy over a tenth of its items, round by
// round beside its own, for "scale" (pass / pass over a tenth) and "copyScale" (the same
// for the copy). `timed`: the copy and the pass over the items, then (12,000 only) over the
// tenth.
void measure(benchmark::State& state, const std::vector<std::function<void()>>& timed) {
  std::vector<double> m;
  for (auto _ : state) m = medians(timed, rounds(state));
  state.counters["ratio"] = m[1] / m[0];
  if (m.size() == 4) {
    state.counters["scale"] = m[1] / m[3];
    state.counters["copyScale"] = m[0] / m[2];
  }
}

bool scaled(benchmark::State& state) { return state.range(0) > 1200; }

// One pure pass over the conversation, beside the copy.
template <typename Pass>
void BM_Pass(benchmark::State& state, Pass pass) {
  const QList<ChatItem> items = conversation(state.range(0));
  const QList<ChatItem> tenth = conversation(state.range(0) / 10);
  // the clobber keeps the compiler from taking a pure pass out of the loop
  const auto passOf = [&](const QList<ChatItem>& over) -> std::function<void()> {
    return [&over, &pass] {
      benchmark::DoNotOptimize(pass(over));
      benchmark::ClobberMemory();
    };
  };
  std::vector<std::function<void()>> timed{copyOf(items), passOf(items)};
  if (scaled(state)) timed.insert(timed.end(), {copyOf(tenth), passOf(tenth)});
  measure(state, timed);
}

// The list model follows one appended item (a reply growing the newest turn). `told`: as
// the session tells it, that the items before it stand; without, it compares every row.
void BM_ListUpdate(benchmark::State& state, bool told) {
  int argc = 1;
  char name[] = "chat_list_bench";
  char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
  const QMap<qint64, QString> checkpoints{{0, QStringLiteral("c0ffee")}};
  // One conversation and its list, followed by the rounds' appends.
  struct Followed {
    Followed(qsizetype n, int rounds) : base(conversation(n)) {
      const ChatItem::Kind reply = ChatItem::Assistant{QStringLiteral("more")};
      for (qsizetype i = 0; i < rounds; ++i) more.emplaceBack(int64_t(base.size() + i), reply);
    }
    void start(const QMap<qint64, QString>& checkpoints) {
      items = base;
      // room for the appends, so that the rounds time the list model and not the list's growth
      items.reserve(base.size() + more.size());
      list = std::make_unique<ChatBlockList>(nullptr);
      list->update(items, true, checkpoints);
    }
    QList<ChatItem> base;
    QList<ChatItem> more;  // the replies that the rounds append, made beforehand
    QList<ChatItem> items;
    std::unique_ptr<ChatBlockList> list;
  };
  Followed whole(state.range(0), rounds(state));
  Followed tenth(state.range(0) / 10, rounds(state));
  const auto updateOf = [&](Followed& f) -> std::function<void()> {
    return [&f, &checkpoints, told] {
      f.items.append(f.more.at(f.items.size() - f.base.size()));
      f.list->update(f.items, true, checkpoints, false, told ? f.items.size() - 1 : 0);
    };
  };
  std::vector<double> m;
  for (auto _ : state) {
    whole.start(checkpoints);
    tenth.start(checkpoints);
    std::vector<std::function<void()>> timed{copyOf(whole.base), updateOf(whole)};
    if (scaled(state)) timed.insert(timed.end(), {copyOf(tenth.base), updateOf(tenth)});
    m = medians(timed, rounds(state));
  }
  state.counters["ratio"] = m[1] / m[0];
  if (m.size() == 4) {
    state.counters["scale"] = m[1] / m[3];
    state.counters["copyScale"] = m[0] / m[2];
  }
}

BENCHMARK_CAPTURE(BM_Pass, blocks, [](const QList<ChatItem>& items) { return AgentChatView::blocks(items); })
    ->Arg(1200)->Arg(12000)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Pass, replyTexts, [](const QList<ChatItem>& items) { return AgentChatView::replyTexts(items, false); })
    ->Arg(1200)->Arg(12000)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Pass, waitingText, [](const QList<ChatItem>& items) { return AgentChatView::waitingText(items); })
    ->Arg(1200)->Arg(12000)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ListUpdate, listUpdate, true)->Arg(1200)->Arg(12000)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ListUpdate, listUpdateUntold, false)
    ->Arg(1200)->Arg(12000)->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

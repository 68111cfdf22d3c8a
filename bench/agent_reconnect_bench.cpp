// A chat through 20 dropped connections during one turn of 200 events, over the loopback
// test sshd with the built vlhost and the fake coding agent, the link going through a proxy
// that cuts every connection at once (the server sees each end). The agent answers with 200
// numbered words, one event every 0.3 s; a drop comes after every tenth word shown.
// Targets:
//   - "shown_once_in_order": 200 (of "events"): every word shown once, in the agent's order;
//   - "max_catch_up_ms" at most 5000: the longest time, over the 20 reconnects, from the new
//     stream's opening until the chat has taken every event the agent had written by then;
//   - "attach_left_10s_after_quit": 0, the attach processes of this server's vlhost still
//     running 10 s after the app's side has gone.
// For reference: "max_reconnect_ms" and "median_reconnect_ms" (from the drop to the new
// stream; the first try after a loss waits 1.7 s) and "attach_gone_ms" (from the app's end
// until no attach runs).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_claude.h"
#include "link/HelperRunner.h"
#include "process.h"
#include "sessions/AgentSessionModel.h"
#include "sshd_bench_world.h"
#include "store/Shell.h"
#include "tcp_tools.h"

namespace {

using vl::app::AgentSessionModel;
using vl::app::ChatItem;
using vl::app::HostLink;
using Clock = std::chrono::steady_clock;

constexpr int kWords = 200;
constexpr int kDrops = 20;

// Runs the event loop until `done` or `limit`; false on the limit.
bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents();
    // what it waits for may be no event of ours (a file growing, a process ending)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The "agent attach" processes of the vlhost installed at `program`.
int attachProcesses(const std::string& program) { return vltest::processesRunning({program, "agent", "attach"}); }

size_t fileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return size_t(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// One helper command on the link's connection; its standard output, empty on failure.
std::string vlhost(HostLink& link, const QString& arguments, std::optional<QByteArray> input = std::nullopt) {
  auto run = [](HostLink& l, QString a, std::optional<QByteArray> in) -> QCoro::Task<std::string> {
    try {
      HostLink::Connection c = co_await l.connection();
      auto r = co_await c->exec(vl::app::helperCommandLine(a), in, 60000);
      co_return r.stdoutText.toStdString();
    } catch (...) {
      co_return std::string();
    }
  };
  return QCoro::waitFor(run(link, arguments, std::move(input)));
}

struct World : benchworld::SshdWorld {
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<vltest::TcpProxy> proxy;
  std::unique_ptr<vl::app::HostStore> store;
  std::unique_ptr<HostLink> link;
  std::string repo;
};

void BM_DropsDuringOneTurn(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "agent_reconnect_bench";
  static char* argv[] = {name, nullptr};
  World w;
  w.app = std::make_unique<QCoreApplication>(argc, argv);
  w.start("vl-reconnect-bench", [&](const std::string& home) {
    vltest::FakeClaude fake(home);
    fake.script({R"({"init":true})", R"({"until":"user"})",
                 R"({"stream":)" + std::to_string(kWords) + R"(,"word":"w","pace":0.3,"numbered":true})",
                 R"({"hold":true})"});
    w.repo = home + "/repo";
    std::filesystem::create_directories(w.repo);
    vltest::run({"git", "-C", w.repo, "init", "-q"});
  });
  const std::string program = w.home + "/.local/bin/vlhost";
  const std::string events = w.home + "/.vlhost/agents/chat1/events.jsonl";
  w.proxy = std::make_unique<vltest::TcpProxy>(w.sshd->port());
  w.config.port = w.proxy->port();
  w.store = benchworld::SshdWorld::inertStore();
  w.link = w.makeLink(*w.store);
  if (!QCoro::waitFor([](HostLink& l) -> QCoro::Task<bool> {
        try {
          co_await l.ensureHelper();
          co_return true;
        } catch (...) {
          co_return false;
        }
      }(*w.link)))
    return state.SkipWithError("vlhost could not be installed");
  const QString start = QStringLiteral("agent start -id chat1 -dir ") + vl::app::q(QString::fromStdString(w.repo));
  if (vlhost(*w.link, start).find("\"state\"") == std::string::npos) return state.SkipWithError("no agent");

  std::shared_ptr<HostLink> shared(w.link.get(), [](HostLink*) {});
  vl::app::SessionTarget t;
  t.name = QStringLiteral("chat1");
  t.path = QString::fromStdString(w.repo);
  auto model = std::make_unique<AgentSessionModel>(t, shared);
  const auto words = [&] {
    std::vector<QString> out;
    for (const ChatItem& i : model->items())
      if (const auto* a = std::get_if<ChatItem::Assistant>(&i.kind)) out.push_back(a->text);
    return out;
  };
  std::vector<double> reconnects, catchUps;
  for (auto _ : state) {
    model->connect();
    if (!until([&] { return model->status().kind() == vl::app::AgentSessionStatus::Kind::idle; }))
      return state.SkipWithError("the chat did not attach");
    vlhost(*w.link, QStringLiteral("agent send -id chat1"),
           QByteArray(R"({"type":"user","message":{"role":"user","content":"go"}})" "\n"));
    for (int drop = 1; drop <= kDrops; ++drop) {
      if (!until([&] { return words().size() >= size_t(10 * drop - 5); }))
        return state.SkipWithError("the turn stalled");
      const auto t0 = Clock::now();
      w.proxy->dropAll();
      if (!until([&] { return model->stream() == nullptr; })) return state.SkipWithError("the drop went unseen");
      if (!until([&] { return model->stream() != nullptr; })) return state.SkipWithError("no reconnect");
      reconnects.push_back(msSince(t0));
      const auto opened = Clock::now();
      const size_t written = fileLines(events);
      if (!until([&] { return size_t(model->received()) >= written; }, std::chrono::seconds(30)))
        return state.SkipWithError("the chat fell behind");
      catchUps.push_back(msSince(opened));
    }
    if (!until([&] { return model->status().kind() == vl::app::AgentSessionStatus::Kind::idle; }, std::chrono::seconds(120)))
      return state.SkipWithError("the turn did not end");
  }

  const std::vector<QString> shown = words();
  int inOrder = 0;
  while (inOrder < int(shown.size()) && shown[size_t(inOrder)] == QStringLiteral("w") + QString::number(inOrder + 1))
    ++inOrder;
  const bool once = int(shown.size()) == kWords;

  // The app's side goes: its connection closes, and nothing of ours should stay.
  model.reset();
  const auto quit = Clock::now();
  w.link->disconnect();
  double goneMs = -1;
  until([&] {
    if (goneMs < 0 && attachProcesses(program) == 0) goneMs = msSince(quit);
    return msSince(quit) >= 10000;
  }, std::chrono::seconds(11));
  const int left = attachProcesses(program);
  vlhost(*w.link, QStringLiteral("agent stop -id chat1"));
  shared.reset();

  state.counters["events"] = kWords;
  state.counters["drops"] = double(catchUps.size());
  state.counters["shown_once_in_order"] = once ? inOrder : 0;
  state.counters["max_catch_up_ms"] = catchUps.empty() ? 0 : *std::max_element(catchUps.begin(), catchUps.end());
  state.counters["max_reconnect_ms"] = reconnects.empty() ? 0 : *std::max_element(reconnects.begin(), reconnects.end());
  state.counters["median_reconnect_ms"] = benchworld::median(reconnects);
  state.counters["attach_left_10s_after_quit"] = left;
  state.counters["attach_gone_ms"] = goneMs;
}
BENCHMARK(BM_DropsDuringOneTurn)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

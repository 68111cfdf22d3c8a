// The attach stream's reader over a synthetic 48 MiB events file in 64 KiB chunks, against a
// plain parse of the same lines. The time of `jq -c . file > /dev/null` on the same file is
// printed for reference.
//   BM_ConsumeStream: a record handler that does nothing. Targets: at most 1.3 times the
//     parse-only time (counter "ratio"); twice the input within 2.2 times the time of the
//     single input (counter "double").
//   BM_InterpretStream: the model's own record interpreter over about 40,000 records of a
//     conversation (replies, tool calls and their results, echoed user messages, rate-limit
//     events). Targets: "ratio" at most 2, "double" at most 2.2, and the item list never
//     above 1,201 items (counter "maxItems").
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "sessions/AgentSessionModel.h"

namespace {

using vl::app::AgentSessionModel;
using vl::app::Json;

class Reader : public AgentSessionModel {
 public:
  using AgentSessionModel::AgentSessionModel;

 protected:
  void handleRecord(const Json&) override {}
};

// Lines as the coding agent writes them: text replies, tool calls and tool results of
// mixed sizes, with the host agent's own records between them.
QByteArray eventsFile(qsizetype bytes) {
  QByteArray out;
  out.reserve(bytes + 70000);
  for (int i = 0; out.size() < bytes; ++i) {
    Json line;
    switch (i % 4) {
      case 0:
        line = {{"type", "assistant"},
                {"message", {{"model", "claude-x"}, {"content", {{{"type", "text"}, {"text", std::string(200 + i % 3000, 'w')}}}}}}};
        break;
      case 1:
        line = {{"type", "assistant"},
                {"message", {{"content", {{{"type", "tool_use"}, {"id", "toolu_" + std::to_string(i)}, {"name", "Read"},
                                            {"input", {{"file_path", "/srv/app/src/file" + std::to_string(i) + ".cpp"}}}}}}}}};
        break;
      case 2:
        line = {{"type", "user"},
                {"message", {{"content", {{{"type", "tool_result"}, {"tool_use_id", "toolu_" + std::to_string(i - 1)},
                                            {"content", std::string(1000 + (i * 37) % 60000, 'r')}}}}}}};
        break;
      default: line = {{"type", "vlhost"}, {"subtype", "checkpoint"}, {"commit", "0123456789abcdef"}, {"at", 1700000000 + i}};
    }
    out += QByteArray::fromStdString(line.dump());
    out += '\n';
  }
  return out;
}

// About 40,000 records in 48 MiB: a user message, a reply, a tool call, its result and a
// rate-limit event, over and over.
QByteArray conversationFile(qsizetype bytes) {
  QByteArray out;
  out.reserve(bytes + 70000);
  for (int i = 0; out.size() < bytes; ++i) {
    const std::string id = "toolu_" + std::to_string(i / 5);
    Json line;
    switch (i % 5) {
      case 0:
        line = {{"type", "vlhost"}, {"subtype", "input"}, {"at", 1700000000 + i},
                {"line", {{"type", "user"}, {"message", {{"role", "user"}, {"content", "please look at file " + std::to_string(i)}}}}}};
        break;
      case 1:
        line = {{"type", "assistant"},
                {"message", {{"model", "claude-x"}, {"usage", {{"input_tokens", 10 + i}, {"output_tokens", 5}}},
                             {"content", {{{"type", "text"}, {"text", std::string(200 + i % 800, 'w')}}}}}}};
        break;
      case 2:
        line = {{"type", "assistant"},
                {"message", {{"content", {{{"type", "tool_use"}, {"id", id}, {"name", "Read"},
                                            {"input", {{"file_path", "/srv/app/src/file" + std::to_string(i) + ".cpp"}}}}}}}}};
        break;
      case 3:
        line = {{"type", "user"},
                {"message", {{"content", {{{"type", "tool_result"}, {"tool_use_id", id},
                                            {"content", std::string(1000 + (i * 37) % 8500, 'r')}}}}}}};
        break;
      default:
        line = {{"type", "rate_limit_event"},
                {"rate_limit_info", {{"unifiedWindows", {{"five_hour", {{"utilization", (i % 100) / 100.0}, {"resetsAt", 1765810800}}},
                                                          {"seven_day", {{"utilization", 0.1}}}}}}}};
    }
    out += QByteArray::fromStdString(line.dump());
    out += '\n';
  }
  return out;
}

double secondsOf(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double consume(const QByteArray& file) {
  Reader reader(vl::app::SessionTarget{}, nullptr);
  return secondsOf([&] {
    constexpr qsizetype kChunk = 64 * 1024;
    for (qsizetype at = 0; at < file.size(); at += kChunk) reader.consumeStream(file.mid(at, kChunk));
    benchmark::DoNotOptimize(reader.received());
  });
}

// The interpreter's time; `maxItems` takes the longest item list it showed.
double interpret(const QByteArray& file, qsizetype& maxItems) {
  AgentSessionModel model(vl::app::SessionTarget{}, nullptr);
  QObject::connect(&model, &AgentSessionModel::itemsChanged, &model,
                   [&] { maxItems = std::max(maxItems, model.items().size()); });
  return secondsOf([&] {
    constexpr qsizetype kChunk = 64 * 1024;
    for (qsizetype at = 0; at < file.size(); at += kChunk) model.consumeStream(file.mid(at, kChunk));
    benchmark::DoNotOptimize(model.received());
  });
}

double parseOnly(const QByteArray& file) {
  return secondsOf([&] {
    const char* p = file.constData();
    const char* end = p + file.size();
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      benchmark::DoNotOptimize(Json::parse(p, lf));
      p = lf + 1;
    }
  });
}

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "agent_stream_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

void printJqTime(const QByteArray& file) {
  char path[] = "/tmp/vl-events-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd >= 0 && ::write(fd, file.constData(), size_t(file.size())) == file.size()) {
    const std::string command = std::string("jq -c . ") + path + " > /dev/null";
    const double jq = secondsOf([&] { benchmark::DoNotOptimize(std::system(command.c_str())); });
    std::printf("jq -c . (reference): %.3f s\n", jq);
  }
  if (fd >= 0) ::close(fd);
  ::unlink(path);
}

void BM_ConsumeStream(benchmark::State& state) {
  application();
  const QByteArray file = eventsFile(48 << 20);
  const QByteArray twice = file + file;
  double ratio = 0, doubled = 0;
  for (auto _ : state) {
    const double parse = parseOnly(file);
    const double once = consume(file);
    ratio = once / parse;
    doubled = consume(twice) / once;
  }
  state.counters["ratio"] = ratio;
  state.counters["double"] = doubled;
  printJqTime(file);
}
BENCHMARK(BM_ConsumeStream)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_InterpretStream(benchmark::State& state) {
  application();
  const QByteArray file = conversationFile(48 << 20);
  const QByteArray twice = file + file;
  double ratio = 0, doubled = 0;
  qsizetype maxItems = 0;
  for (auto _ : state) {
    const double parse = parseOnly(file);
    const double once = interpret(file, maxItems);
    ratio = once / parse;
    doubled = interpret(twice, maxItems) / once;
  }
  state.counters["ratio"] = ratio;
  state.counters["double"] = doubled;
  state.counters["maxItems"] = double(maxItems);
  state.counters["records"] = double(file.count('\n'));
  printJqTime(file);
}
BENCHMARK(BM_InterpretStream)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// The change lines of a 100,000-line "Write" keep the 300 lines a chat row shows and only
// count the rest. The target: the detail takes at most a third of the time that turning
// the whole content into lines takes (counter "ratio"), the least that building the
// whole text would cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <QString>
#include <QStringList>

#include "sessions/ToolText.h"
#include "store/Json.h"

namespace {

using vl::app::Json;

Json writeInput(int lines) {
  std::string content;
  for (int i = 0; i < lines; ++i) content += "line number " + std::to_string(i) + " of the file\n";
  return Json{{"file_path", "/srv/app/big.txt"}, {"content", content}};
}

template <typename F>
double secondsPer(F&& f, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_WriteDetail(benchmark::State& state) {
  const Json input = writeInput(100000);
  const std::string& content = input["content"].get_ref<const std::string&>();
  const QString tool = QStringLiteral("Write");
  double ratio = 0;
  for (auto _ : state) {
    const double whole = secondsPer([&] { benchmark::DoNotOptimize(QString::fromStdString(content).split(u'\n')); }, 10);
    const double detail = secondsPer([&] { benchmark::DoNotOptimize(vl::app::toolDetail(tool, input)); }, 10);
    ratio = detail / whole;
  }
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_WriteDetail)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

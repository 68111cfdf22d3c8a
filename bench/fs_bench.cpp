// Uploads and downloads of 64 MiB through vlhost fs, each beside the plain
// program doing the same job on the same disk:
//   fs put  within 2x the time of  cat > file
//   fs cat  (local stdout)       against  cat file
#include <benchmark/benchmark.h>

#include "fs_git_harness.h"

using namespace fsgit_test;

namespace {

const std::string& payload() {
  static const std::string p = [] {
    std::string s(64 * 1024 * 1024, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
  }();
  return p;
}

void BM_FsPut(benchmark::State& st) {
  TempDir t;
  for (auto _ : st) {
    Outcome r = runVlhost({"fs", "put", "-path", t / "upload.bin"}, payload());
    if (r.status != 0) st.SkipWithError(r.out.c_str());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * payload().size()));
}

void BM_CatIntoFile(benchmark::State& st) {
  TempDir t;
  for (auto _ : st) {
    // the shell only opens the target; the bytes go through cat alone
    Outcome r = runProgram("/bin/sh", {"-c", "cat > \"$1\"", "sh", t / "upload.bin"}, payload());
    if (r.status != 0) st.SkipWithError(r.err.c_str());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * payload().size()));
}

void BM_FsCat(benchmark::State& st) {
  TempDir t;
  writeFile(t / "download.bin", payload());
  for (auto _ : st) {
    Outcome r = runVlhost({"fs", "cat", "-path", t / "download.bin"});
    if (r.status != 0 || r.out.size() != payload().size()) st.SkipWithError("fs cat failed");
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * payload().size()));
}

void BM_CatFile(benchmark::State& st) {
  TempDir t;
  writeFile(t / "download.bin", payload());
  for (auto _ : st) {
    Outcome r = runProgram("cat", {t / "download.bin"});
    if (r.status != 0 || r.out.size() != payload().size()) st.SkipWithError("cat failed");
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * payload().size()));
}

}  // namespace

BENCHMARK(BM_FsPut)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatIntoFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FsCat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatFile)->Unit(benchmark::kMillisecond)->UseRealTime();

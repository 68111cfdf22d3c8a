// The median time of one device key `signer` call over 10,000 signatures, against the ECDSA
// P-256 sign time that `openssl speed -seconds 3 ecdsap256` measures on the same machine.
// Target: at most 1.5x OpenSSL's time ("ratio" counter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "store/DeviceKey.h"
#include "store/SecretStore.h"

namespace {

constexpr int kSignatures = 10000;

// Microseconds per signature from `openssl speed -mr`'s "+F4:<n>:256:<sign/s>:<verify/s>" line;
// 0 when it cannot be read.
double opensslSignMicros() {
  const vltest::RunResult r = vltest::run({"openssl", "speed", "-mr", "-seconds", "3", "ecdsap256"});
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("+F4:", 0) != 0) continue;
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, ':');) fields.push_back(field);
    if (fields.size() >= 4) {
      const double perSecond = std::stod(fields[3]);
      return perSecond > 0 ? 1e6 / perSecond : 0;
    }
  }
  return 0;
}

// An SSH sign-in's data to sign is a few hundred bytes.
QByteArray sampleData() {
  std::mt19937 rng(7);
  QByteArray data(320, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

void BM_DeviceKeySigner(benchmark::State& state) {
  vl::app::setSecretStore(std::make_shared<vl::app::MemorySecretStore>());
  const vl::app::LoadedDeviceKey key = vl::app::loadDeviceKey(state.range(0) != 0);
  const QByteArray data = sampleData();
  std::vector<double> micros(kSignatures);
  for (auto _ : state) {
    for (double& m : micros) {
      const auto start = std::chrono::steady_clock::now();
      std::optional<QByteArray> sig = key.signer->sign(data);
      const auto end = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(sig);
      if (!sig) {
        state.SkipWithError("the signer declined");
        return;
      }
      m = std::chrono::duration<double, std::micro>(end - start).count();
    }
  }
  std::nth_element(micros.begin(), micros.begin() + kSignatures / 2, micros.end());
  const double median = micros[kSignatures / 2];
  const double openssl = opensslSignMicros();
  state.counters["median_us"] = median;
  state.counters["openssl_us"] = openssl;
  state.counters["ratio"] = openssl > 0 ? median / openssl : 0;
  vl::app::setSecretStore(nullptr);
}
// 0: presence false; 1: presence true (checks the app lock before each signature)
BENCHMARK(BM_DeviceKeySigner)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

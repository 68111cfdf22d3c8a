// A 64 MiB download as the app makes it: "fs cat" run over SSH on the test
// sshd, its bytes read from the session's stdout, beside "cat file" over the
// same kind of session. fs cat should reach at least half of cat's throughput.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "sshd_fixture.h"

namespace {

vltest::SshdOptions quietSshd() {
  vltest::SshdOptions o;
  o.logLevel = "VERBOSE";  // a debug log would cost more than the copy
  return o;
}

struct Server {
  vltest::SshdFixture sshd{quietSshd()};
  vltest::KeyInfo key;
  std::string user, dir, file, bin;
  std::string error;

  Server() {
    try {
      sshd.start();
      user = vltest::SshdFixture::defaultUser();
      key = sshd.makeUserKey("ed25519");
      sshd.authorize(user, key);
    } catch (const std::exception& e) {
      error = e.what();
      return;
    }
    // a folder the sign-in user can read, with its own copy of the program
    char tmpl[] = "/tmp/vlstream-XXXXXX";
    dir = mkdtemp(tmpl);
    chmod(dir.c_str(), 0755);
    file = dir + "/download.bin";
    bin = dir + "/vlhost";
    std::filesystem::copy_file(VLHOST_BIN, bin);
    chmod(bin.c_str(), 0755);
    std::ofstream f(file, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (int i = 0; i < 64; ++i) f << chunk;
    f.close();
    chmod(file.c_str(), 0644);
  }
  ~Server() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

Server& server() {
  static Server s;
  return s;
}

void download(benchmark::State& st, const std::vector<std::string>& command) {
  Server& s = server();
  if (!s.error.empty()) {
    st.SkipWithError(("no test sshd: " + s.error).c_str());
    return;
  }
  for (auto _ : st) {
    auto r = s.sshd.sshClient(s.user, s.key, command);
    if (r.status != 0 || r.out.size() != (64u << 20)) {
      st.SkipWithError(("download failed: " + r.err).c_str());
      break;
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (64 << 20));
}

void BM_FsCatOverSsh(benchmark::State& st) {
  download(st, {server().bin, "fs", "cat", "-path", server().file});
}
void BM_CatOverSsh(benchmark::State& st) { download(st, {"cat", server().file}); }

}  // namespace

BENCHMARK(BM_FsCatOverSsh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatOverSsh)->Unit(benchmark::kMillisecond)->UseRealTime();

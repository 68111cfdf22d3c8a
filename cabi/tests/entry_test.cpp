/*
 * Checks the C interface from the caller's side: compile-time checks pin the function and callback
 * types, then tests call the entry points with bad handles, NULL texts, and broken or huge
 * settings. Replies are heap texts owned by the caller, so the helpers copy a reply and give it
 * back to vl_free before it is examined. Later tests go below the entry points, to the sign
 * callback wrapper, the handle tables and the shell event handler. The last two meet in the race
 * between a shell's end and its entry, which the ended flag settles.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "callbacks.h"
#include "registry.h"
#include "tables.h"
#include "vl_core.h"
#include "vlcore/p256.h"

namespace {

// The P-256 base point: a valid device key.
const char* kPoint = "BGsX0fLhLEJH+Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT+NC4v4af5uO5+tKfA+eFivOM1drMV7Oy7ZAaDe/UfU=";

// Takes over the reply: the pointer must not be used once this returns. A NULL reply fails the
// test without stopping it and becomes an empty text; vl_free accepts the NULL.
std::string take(char* reply) {
  EXPECT_NE(reply, nullptr);
  std::string s = reply ? reply : "";
  vl_free(reply);
  return s;
}

nlohmann::json takeJson(char* reply) { return nlohmann::json::parse(take(reply)); }

}  // namespace

// The signatures the app is built against.
static_assert(std::is_same_v<decltype(&vl_version), char* (*)()>);
// The whole type is compared, so an int32_t turned into int64_t, a lost const or an added noexcept
// stops the build here instead of misreading arguments at run time.
static_assert(std::is_same_v<decltype(&vl_free), void (*)(char*)>);
static_assert(std::is_same_v<decltype(&vl_host_key), char* (*)(const char*)>);
static_assert(std::is_same_v<decltype(&vl_password_offered), char* (*)(const char*)>);
static_assert(std::is_same_v<decltype(&vl_host_key_via), char* (*)(const char*, vl_sign_cb, void*)>);
static_assert(std::is_same_v<decltype(&vl_connect), char* (*)(const char*, vl_sign_cb, void*)>);
static_assert(std::is_same_v<decltype(&vl_conn_close), void (*)(int64_t)>);
static_assert(std::is_same_v<decltype(&vl_exec), char* (*)(int64_t, const char*, const uint8_t*, int32_t, int32_t)>);
static_assert(std::is_same_v<decltype(&vl_shell_open), char* (*)(int64_t, const char*, vl_data_cb, vl_closed_cb, void*)>);
static_assert(std::is_same_v<decltype(&vl_shell_write), int32_t (*)(int64_t, const uint8_t*, int32_t)>);
static_assert(std::is_same_v<decltype(&vl_shell_resize), int32_t (*)(int64_t, int32_t, int32_t)>);
static_assert(std::is_same_v<decltype(&vl_shell_eof), void (*)(int64_t)>);
static_assert(std::is_same_v<decltype(&vl_shell_close), void (*)(int64_t)>);
static_assert(std::is_same_v<decltype(&vl_forward_open), char* (*)(int64_t, const char*, int32_t)>);
static_assert(std::is_same_v<decltype(&vl_forward_close), void (*)(int64_t)>);
static_assert(std::is_same_v<decltype(&vl_authorized_key), char* (*)(const char*, const char*)>);
static_assert(std::is_same_v<decltype(&vl_tailnet_start), char* (*)(const char*)>);
static_assert(std::is_same_v<decltype(&vl_tailnet_status), char* (*)()>);
static_assert(std::is_same_v<decltype(&vl_tailnet_stop), void (*)()>);
static_assert(std::is_same_v<vl_data_cb, void (*)(int64_t, const uint8_t*, int32_t, void*)>);
static_assert(std::is_same_v<vl_closed_cb, void (*)(int64_t, int32_t, const char*, void*)>);
static_assert(std::is_same_v<vl_sign_cb, int32_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t, void*)>);

TEST(Entry, VersionIsAFreshTextEachCall) {
  char* a = vl_version();
  char* b = vl_version();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both texts are still alive here, or the comparison would mean little: had a been freed first,
  // the allocator could have given its block to b.
  EXPECT_NE(a, b);
  EXPECT_STREQ(a, "0.1.0");
  EXPECT_STREQ(b, "0.1.0");
  vl_free(a);
  vl_free(b);
  vl_free(nullptr);
}

TEST(Entry, UnknownHandlesAndNullArguments) {
  const std::string noConn = R"({"code":"no_conn","error":"connection is closed","ok":false})";
  uint8_t byte = 'x';
  // Handles are given out from 1 upwards, so zero and -1 are never issued, and the two large ones
  // stand for numbers not reached yet.
  for (int64_t h : {int64_t(0), int64_t(-1), int64_t(987654321), INT64_MAX}) {
    EXPECT_EQ(take(vl_exec(h, "true", nullptr, 10, 0)), noConn);
    // The NULL command and the negative number do not change the answer: the missing connection is
    // reported ahead of any complaint about the arguments.
    EXPECT_EQ(take(vl_exec(h, nullptr, &byte, 1, -5)), noConn);
    EXPECT_EQ(take(vl_shell_open(h, "{}", nullptr, nullptr, nullptr)), noConn);
    EXPECT_EQ(take(vl_shell_open(h, nullptr, nullptr, nullptr, nullptr)), noConn);
    EXPECT_EQ(take(vl_forward_open(h, "localhost", 80)), noConn);
    EXPECT_EQ(take(vl_forward_open(h, nullptr, 80)), noConn);
    EXPECT_EQ(vl_shell_write(h, &byte, 1), -1);
    EXPECT_EQ(vl_shell_write(h, nullptr, 1), -1);
    EXPECT_EQ(vl_shell_write(h, &byte, 0), -1);
    EXPECT_EQ(vl_shell_resize(h, 80, 24), -1);
    vl_shell_eof(h);
    vl_shell_close(h);
    vl_forward_close(h);
    vl_conn_close(h);
  }
  // NULL texts count as empty: a bad_config for the readers, a bad_key for the key line
  for (char* r : {vl_connect(nullptr, nullptr, nullptr), vl_host_key(nullptr), vl_host_key_via(nullptr, nullptr, nullptr),
                  vl_password_offered(nullptr), vl_tailnet_start(nullptr)}) {
    auto j = takeJson(r);
    EXPECT_EQ(j["code"], "bad_config");
    EXPECT_EQ(j["error"], "empty JSON text");
    // A hostKey member would mean that the settings had been read and connecting had begun.
    EXPECT_FALSE(j.contains("hostKey"));
  }
  auto k = takeJson(vl_authorized_key(nullptr, nullptr));
  EXPECT_EQ(k["code"], "bad_key");
  EXPECT_EQ(k["error"], "signer public key is not a P-256 point");
  auto s = takeJson(vl_tailnet_status());
  EXPECT_EQ(s["ok"], true);
  vl_tailnet_stop();
  vl_tailnet_stop();
}

TEST(Entry, BadConfigNeverEchoesTheInput) {
  // Counted from zero, the quote that closes the password is at offset 32 and the stray x at 33.
  // Comparing the whole reply leaves no room for a quoted piece of the input.
  auto j = takeJson(vl_connect(R"({"host":"h","password":"hunter2<"x})", nullptr, nullptr));
  EXPECT_EQ(j, nlohmann::json::parse(R"({"code":"bad_config","error":"invalid JSON at offset 33","ok":false})"));
  auto t = take(vl_connect("{", nullptr, nullptr));
  EXPECT_EQ(t, R"({"code":"bad_config","error":"invalid JSON at offset 1","ok":false})");
}

TEST(Entry, HugeAndNonUtf8ConfigsGetAReply) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "a memory test; ThreadSanitizer makes reading 100 MB take minutes";
#endif
  std::string big = R"({"host":"h","user":"u","password":")" + std::string(100 << 20, 'p') + "\"}";
  auto j = takeJson(vl_connect(big.c_str(), nullptr, nullptr));
  EXPECT_EQ(j["ok"], false);
  EXPECT_TRUE(j.contains("hostKey"));  // read fine; the failure comes from connecting
  // The bytes 0xff, 0xfe and 0xfd cannot occur in UTF-8, and 0xc3 opens a two-byte sequence that
  // the quote cuts off.
  std::string bad = "{\"host\":\"\xff\xfe\xfd\",\"user\":\"\xc3\"}";
  EXPECT_EQ(takeJson(vl_host_key(bad.c_str()))["code"], "bad_config");
}

TEST(Entry, AuthorizedKeyLineAndErrors) {
  auto ok = takeJson(vl_authorized_key(kPoint, "velmora:box"));
  ASSERT_EQ(ok["ok"], true);
  std::string line = ok["line"];
  // The key part is base64 of type name, curve name and point, each after a 4-byte length. That
  // puts 23 + 12 + 4 = 39 bytes before the point, a multiple of 3, so the first characters of
  // kPoint show up unchanged. Searching backwards from position 0 tests the prefix only.
  EXPECT_EQ(line.rfind("ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBGsX0fLhLEJH", 0), 0u);
  EXPECT_EQ(line.substr(line.size() - 12), " velmora:box");

  struct Case {
    const char* key;
    const char* comment;
    const char* error;
  } cases[] = {
      {"%%%%", "", "signer public key is not valid base64"},
      {"BAAA", "", "signer public key is not a P-256 point"},
      {kPoint, "a\nb", "key comment must not contain control characters"},
  };
  // BAAA is valid base64 but decodes to just three bytes, 04 00 00, far short of a 65-byte point.
  // A line break in the comment would split the authorized_keys entry in two, so it is refused
  // although the key is good.
  for (auto& c : cases) {
    auto j = takeJson(vl_authorized_key(c.key, c.comment));
    EXPECT_EQ(j, (nlohmann::json{{"ok", false}, {"code", "bad_key"}, {"error", c.error}})) << c.key;
  }
}

// ---- sign callback wrapper ----

namespace {

struct SignProbe {
  int calls = 0;
  int32_t answer = 64;
  uint8_t first = 0x01;
  int32_t cap = 0;
};

// Fills the whole buffer whatever it answers, so the returned number alone decides how the wrapper
// judges the result.
int32_t probeSign(const uint8_t*, int32_t, uint8_t* out, int32_t cap, void* ctx) {
  auto* p = static_cast<SignProbe*>(ctx);
  ++p->calls;
  p->cap = cap;
  for (int i = 0; i < cap; ++i) out[i] = uint8_t(i == 0 ? p->first : 0x22);
  return p->answer;
}

}  // namespace

TEST(SignWrapper, TextsForEmptyDeclinedAndWrongSize) {
  struct Case {
    int32_t answer;
    std::string error;  // empty: signs
  } cases[] = {
      {64, ""},
      {0, "signing was declined"},
      {-1, "signing was declined"},
      {129, "signing was declined"},
      {70, "signer returned a signature of the wrong size"},
      {128, "signer returned a signature of the wrong size"},
  };
  // The buffer holds 128 bytes, so 0, negative answers and 129 count as declined. 70 and 128 fit
  // the buffer but are not the 64 bytes of a raw signature, r and s of 32 each, and get the other
  // text.
  for (auto& c : cases) {
    SignProbe probe;
    probe.answer = c.answer;
    std::string err;
    auto signer = vl::newP256Signer(kPoint, vl::cabi::makeSigner(probeSign, &probe), err);
    ASSERT_NE(signer, nullptr);
    uint8_t data[] = {1, 2, 3};
    auto sig = signer->sign(data, err);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.cap, 128);
    if (c.error.empty()) {
      EXPECT_TRUE(sig) << err;
    } else {
      EXPECT_FALSE(sig) << c.answer;
      EXPECT_EQ(err, c.error) << c.answer;
    }
  }

  SignProbe probe;
  auto raw = vl::cabi::makeSigner(probeSign, &probe);
  vl::Bytes sig;
  std::string err;
  // Empty data is turned away by the wrapper itself; the call count below stays at zero.
  EXPECT_FALSE(raw({}, sig, err));
  EXPECT_EQ(err, "nothing to sign");
  EXPECT_EQ(probe.calls, 0);

  EXPECT_FALSE(vl::cabi::makeSigner(nullptr, nullptr));  // no callback: no signer at all
  EXPECT_EQ(vl::newP256Signer(kPoint, vl::cabi::makeSigner(nullptr, nullptr), err), nullptr);
  EXPECT_EQ(err, "signer auth requested but no signer provided");
}

TEST(SignWrapper, RawSignatureBecomesMpintBlob) {
  SignProbe probe;
  probe.first = 0x80;  // r's top bit set
  std::string err;
  auto signer = vl::newP256Signer(kPoint, vl::cabi::makeSigner(probeSign, &probe), err);
  uint8_t data[] = {9};
  auto sig = signer->sign(data, err);
  ASSERT_TRUE(sig) << err;
  // mpint r: length 33, a zero byte, then 0x80 and 31 bytes of 0x22; mpint s: length 32, 32 bytes of 0x22
  std::string want = std::string("\0\0\0\x21\0\x80", 6) + std::string(31, '\x22') + std::string("\0\0\0\x20", 4) +
                     std::string(32, '\x22');
  // SSH reads an mpint as signed, so r starting with 0x80 needs the zero byte to stay positive,
  // while s starts with 0x22 and needs none. The blob is 4 + 33 + 4 + 32 = 73 bytes.
  EXPECT_EQ(std::string(sig->blob.begin(), sig->blob.end()), want);
}

// ---- handle tables ----

TEST(HandleTables, OneCounterNeverReused) {
  vl::cabi::HandleTables<int, int, int> t;
  EXPECT_EQ(t.enterConnection(std::make_shared<int>(1)), 1);
  // A shell gets its number before it is entered, since its event handler carries the handle and
  // may be called while the open is still running.
  int64_t shell = t.takeHandle();
  EXPECT_EQ(shell, 2);
  bool ended = false;
  EXPECT_TRUE(t.enterShell(shell, std::make_shared<int>(2), ended));
  EXPECT_EQ(t.enterForward(std::make_shared<int>(3)), 3);
  EXPECT_EQ(t.takeHandle(), 4);  // a shell whose open failed: its number stays used
  EXPECT_EQ(t.enterConnection(std::make_shared<int>(5)), 5);

  EXPECT_EQ(*t.removeConnection(1), 1);
  EXPECT_EQ(t.removeConnection(1), nullptr);
  EXPECT_EQ(t.connection(1), nullptr);
  EXPECT_EQ(*t.connection(5), 5);
  EXPECT_EQ(t.removeForward(2), nullptr);  // tables are separate: a shell handle is no forward
  EXPECT_EQ(*t.endShell(shell, ended), 2);
  EXPECT_TRUE(ended);
  EXPECT_EQ(t.shell(shell), nullptr);
  // Handles 1 and 2 are no longer in use, yet the count goes on, so an old handle kept by a caller
  // cannot come to mean a newer connection.
  EXPECT_EQ(t.enterConnection(std::make_shared<int>(6)), 6);

  // a shell that ended before it was entered never shows up
  int64_t early = t.takeHandle();
  bool earlyEnded = false;
  // Handle 7 with the order turned round: endShell finds nothing and returns null but sets the
  // flag, and enterShell then sees it and refuses the shell.
  EXPECT_EQ(t.endShell(early, earlyEnded), nullptr);
  EXPECT_FALSE(t.enterShell(early, std::make_shared<int>(7), earlyEnded));
  EXPECT_EQ(t.shell(early), nullptr);
}

TEST(HandleTables, ConcurrentCallersGetDistinctHandles) {
  vl::cabi::HandleTables<int, int, int> t;
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::vector<int64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < kEach; ++n) {
        int64_t h = n % 3 == 0 ? t.enterConnection(std::make_shared<int>(n))
                    : n % 3 == 1 ? t.enterForward(std::make_shared<int>(n))
                                 : t.takeHandle();
        // No lock is needed: the outer vector was sized before the threads started, and each
        // thread appends only to its own inner one.
        got[size_t(i)].push_back(h);
        t.connection(h - 1);  // lookups and removals of other threads' handles meanwhile
        t.removeForward(h - 2);
      }
    });
  for (auto& th : threads) th.join();
  std::vector<int64_t> all;
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t(kThreads * kEach));
  // The 4000 sorted numbers must be exactly 1 to 4000, so a duplicate or a gap fails at its place.
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], int64_t(i + 1));
}

namespace {

struct Seen {
  std::vector<std::pair<int64_t, std::string>> data;
  std::vector<std::tuple<int64_t, int32_t, std::string>> closed;
};

void onData(int64_t shell, const uint8_t* d, int32_t len, void* ctx) {
  static_cast<Seen*>(ctx)->data.emplace_back(shell, std::string(reinterpret_cast<const char*>(d), size_t(len)));
}
void onClosed(int64_t shell, int32_t code, const char* msg, void* ctx) {
  static_cast<Seen*>(ctx)->closed.emplace_back(shell, code, msg);
}

}  // namespace

TEST(ShellEvents, TrampolinesDropEmptyChunksAndReportTheEndOnce) {
  Seen seen;
  vl::cabi::cHandler h(42, onData, onClosed, &seen);
  h.onData(reinterpret_cast<const uint8_t*>("ab"), 0);
  h.onData(reinterpret_cast<const uint8_t*>("ab"), 2);
  std::string big(70000, 'z');
  h.onData(reinterpret_cast<const uint8_t*>(big.data()), big.size());
  // One entry comes from the two-byte chunk and three from the big one, as 70000 is cut into
  // 32768, 32768 and 4464. The zero-length chunk leaves none.
  ASSERT_EQ(seen.data.size(), 4u);
  EXPECT_EQ(seen.data[0], (std::pair<int64_t, std::string>{42, "ab"}));
  EXPECT_EQ(seen.data[1].second.size(), 32768u);
  EXPECT_EQ(seen.data[3].second.size(), 70000u - 2 * 32768u);

  // The length 8 takes in the NUL and the text after it, but the C callback gets a NUL-terminated
  // text, so only the first three characters arrive.
  h.onClosed(7, std::string_view("bad\0tail", 8));
  h.onClosed(0, "again");
  ASSERT_EQ(seen.closed.size(), 1u);
  EXPECT_EQ(seen.closed[0], (std::tuple<int64_t, int32_t, std::string>{42, 7, "bad"}));  // cut at the NUL
  EXPECT_TRUE(h.ended);

  // NULL callbacks are skipped
  vl::cabi::cHandler quiet(43, nullptr, nullptr, nullptr);
  quiet.onData(reinterpret_cast<const uint8_t*>("x"), 1);
  quiet.onClosed(-1, "connection lost");
  // The flag is set without a callback too, because enterShell relies on it to keep out a shell
  // that is already over.
  EXPECT_TRUE(quiet.ended);
}

TEST(ShellEvents, AnEndDuringTheOpenLeavesNoEntry) {
  // The engine may report a shell's end before the open has entered it; whichever
  // comes first, the handle must not stay in the table.
  static int dummy;
  for (int i = 0; i < 200; ++i) {
    int64_t h = vl::cabi::tables().takeHandle();
    auto handler = std::make_shared<vl::cabi::cHandler>(h, nullptr, nullptr, nullptr);
    // Aliasing constructor: the pointer owns the int but holds the address of dummy. It serves
    // only as a non-null entry and must not be dereferenced as a Shell.
    std::shared_ptr<vl::Shell> shell(std::make_shared<int>(0), reinterpret_cast<vl::Shell*>(&dummy));
    std::thread ender([&] { handler->onClosed(0, ""); });
    // If the end came first, the flag stops this entry; if it comes later, onClosed takes the
    // entry out again.
    vl::cabi::tables().enterShell(h, shell, handler->ended);
    // The check has to wait for the end to be through; before the join an entry could rightly
    // still be there.
    ender.join();
    ASSERT_EQ(vl::cabi::tables().shell(h), nullptr) << i;
  }
}

/*
 * Answers the vl_* entry points from functions that a test supplies and records what was called.
 * One State for the whole process holds the script, the records and the set of live reply texts.
 * An entry point with a text reply notes its call, copies its scripted function under the lock,
 * runs it unlocked and passes the answer through makeReply; vl_free later takes that text off the
 * live set. The other entry points only record, and some answer a status code. Tests reset first,
 * then script, then start the calls. Gate has a lock of its own, so a scripted function can wait
 * in it.
 */
#include "FakeCore.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace fakecore {
namespace {

// mu guards all the other members. live holds the address of each text made by makeReply and not
// yet freed, which is how vl_free tells its own pointers from others.
struct State {
  std::mutex mu;
  Script script;
  std::map<std::string, int> calls;
  std::map<std::string, std::string> lastText;
  std::vector<int64_t> closedConns;
  std::vector<int64_t> closedForwards;
  std::vector<ExecCall> execCalls;
  std::vector<ShellOpenCall> shellOpens;
  std::vector<ShellWrite> shellWrites;
  std::vector<ShellResize> shellResizes;
  std::vector<int64_t> shellCloses;
  std::set<char*> live;
  int badFrees = 0;
  int nullFrees = 0;
};

// Never destroyed: a bridge worker may still be inside a scripted call when the test
// program's static objects go, and must not find its lock gone.
State& state() {
  static State* s = new State;
  return *s;
}

// Takes the lock itself, and the mutex is not recursive, so never call it with mu held. A null
// text leaves the last one in place; an empty text replaces it.
void count(const char* name, const char* text = nullptr) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.calls[name];
  if (text) s.lastText[name] = text;
}

// Building a std::string from a null pointer is undefined, so null becomes an empty text.
std::string str(const char* p) { return p ? std::string(p) : std::string(); }

// Keeps two answers apart: nullopt gives NULL, while an empty string gives a real, empty text that
// must be freed.
char* give(const Reply& r) {
  if (!r) return nullptr;
  return makeReply(*r);
}

// A call the test did not script gets an ordinary error reply with its name in it; calling the
// empty std::function would throw instead.
Reply unscripted(const char* name) {
  return std::string(R"({"code":"unscripted","error":"no scripted reply for )") + name + R"(","ok":false})";
}

// Returns a copy so that the caller runs it after the lock is released. A scripted function may
// block in a Gate or call another vl_* function, and either would hang the other callers if mu
// were still held.
template <typename F>
F scripted(F Script::*member) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.script.*member;
}

}  // namespace

void reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.script = Script{};
  s.calls.clear();
  s.lastText.clear();
  s.closedConns.clear();
  s.closedForwards.clear();
  s.execCalls.clear();
  s.shellOpens.clear();
  s.shellWrites.clear();
  s.shellResizes.clear();
  s.shellCloses.clear();
  // Texts a test left unfreed are released here, so pointers from before a reset must not be used
  // or freed afterwards.
  for (char* p : s.live) std::free(p);
  s.live.clear();
  s.badFrees = 0;
  s.nullFrees = 0;
}

void setScript(Script script) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.script = std::move(script);
}

// Gives direct access without holding the lock, so change the script only while no call can be
// reading it.
Script& script() { return state().script; }

int calls(const std::string& name) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // Looks the name up with find so that asking about a call that never came adds no entry.
  auto it = s.calls.find(name);
  return it == s.calls.end() ? 0 : it->second;
}

// Like the other record getters, returns a copy, so a test can go through it while workers add
// more.
std::vector<int64_t> closedForwards() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.closedForwards;
}

std::vector<int64_t> closedConns() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.closedConns;
}

std::vector<ExecCall> execCalls() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.execCalls;
}

std::vector<ShellOpenCall> shellOpens() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.shellOpens;
}

std::vector<ShellWrite> shellWrites() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.shellWrites;
}

std::vector<ShellResize> shellResizes() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.shellResizes;
}

std::vector<int64_t> shellCloses() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.shellCloses;
}

std::string lastText(const std::string& name) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // A name never called gives an empty text, the same as a call that received one; use calls() to
  // tell them apart.
  return s.lastText[name];
}

int liveReplies() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return static_cast<int>(s.live.size());
}

int badFrees() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.badFrees;
}

int nullFrees() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.nullFrees;
}

// Uses malloc because vl_free ends in std::free, and copies one byte more than the size for the
// terminator.
char* makeReply(const std::string& text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(p, text.c_str(), text.size() + 1);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.live.insert(p);
  return p;
}

bool Gate::wait(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  // Counted before blocking, and announced at once, so awaitArrivals can see a caller that is
  // still held. If the gate is already open, the wait below returns true immediately.
  ++arrivals_;
  cv_.notify_all();
  return cv_.wait_for(lock, limit, [this] { return open_; });
}

void Gate::open() {
  std::lock_guard<std::mutex> lock(mu_);
  open_ = true;
  // Wakes everyone, as callers held in wait() and tests in awaitArrivals() share one condition
  // variable. The gate never closes again.
  cv_.notify_all();
}

bool Gate::awaitArrivals(int n, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  // arrivals_ only grows, so callers that have already left wait() still count towards n.
  return cv_.wait_for(lock, limit, [this, n] { return arrivals_ >= n; });
}

int Gate::arrivals() const {
  std::lock_guard<std::mutex> lock(mu_);
  return arrivals_;
}

}  // namespace fakecore

using namespace fakecore;

extern "C" {

char* vl_version(void) {
  count("vl_version");
  return makeReply("0.1.0");
}

void vl_free(char* text) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.calls["vl_free"];
  // Counted apart from bad frees, so a test can tell a null from a double free.
  if (!text) {
    ++s.nullFrees;
    return;
  }
  auto it = s.live.find(text);
  if (it == s.live.end()) {
    ++s.badFrees;  // not ours, or freed before: never touch it
    return;
  }
  // Lookup, removal and free happen under one lock, so two threads freeing the same text cannot
  // both get this far.
  s.live.erase(it);
  std::free(text);
}

char* vl_host_key(const char* config) {
  // Counted before the scripted function runs, so a test sees the call even while its answer is
  // held back.
  count("vl_host_key", str(config).c_str());
  auto f = scripted(&Script::hostKey);
  return give(f ? f(str(config)) : unscripted("vl_host_key"));
}

char* vl_password_offered(const char* config) {
  count("vl_password_offered", str(config).c_str());
  auto f = scripted(&Script::passwordOffered);
  return give(f ? f(str(config)) : unscripted("vl_password_offered"));
}

// The callback and its context are only handed to the script; nothing is signed unless the
// scripted function calls it.
char* vl_host_key_via(const char* config, vl_sign_cb sign, void* ctx) {
  count("vl_host_key_via", str(config).c_str());
  auto f = scripted(&Script::hostKeyVia);
  return give(f ? f(str(config), SignCall{sign, ctx}) : unscripted("vl_host_key_via"));
}

char* vl_connect(const char* config, vl_sign_cb sign, void* ctx) {
  count("vl_connect", str(config).c_str());
  auto f = scripted(&Script::connect);
  return give(f ? f(str(config), SignCall{sign, ctx}) : unscripted("vl_connect"));
}

// Counter and record change under one lock, so a test that sees the count also finds the id.
// Repeated ids are kept, which makes a double close visible.
void vl_conn_close(int64_t conn) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.calls["vl_conn_close"];
  s.closedConns.push_back(conn);
}

char* vl_exec(int64_t conn, const char* command, const uint8_t* stdin_data, int32_t stdin_len, int32_t timeout_ms) {
  ExecCall call;
  call.conn = conn;
  call.command = str(command);
  // Null and length are noted as they came: a null stdin and an empty one both leave stdinData
  // empty, and only these fields differ.
  call.stdinNull = stdin_data == nullptr;
  call.stdinLen = stdin_len;
  if (stdin_data && stdin_len > 0) call.stdinData.assign(reinterpret_cast<const char*>(stdin_data), stdin_len);
  call.timeoutMs = timeout_ms;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.calls["vl_exec"];
    // Stored before the script answers, with the stdin bytes copied, so the record does not depend
    // on the caller's buffer.
    s.execCalls.push_back(call);
  }
  auto f = scripted(&Script::exec);
  return give(f ? f(call) : unscripted("vl_exec"));
}

char* vl_shell_open(int64_t conn, const char* options, vl_data_cb on_data, vl_closed_cb on_closed, void* ctx) {
  // Keeps the callbacks and context, so a test can send data or close the shell later through the
  // record.
  ShellOpenCall call{conn, str(options), on_data, on_closed, ctx};
  count("vl_shell_open", call.options.c_str());
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.shellOpens.push_back(call);
  }
  auto f = scripted(&Script::shellOpen);
  return give(f ? f(call) : unscripted("vl_shell_open"));
}

int32_t vl_shell_write(int64_t shell, const uint8_t* data, int32_t len) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.calls["vl_shell_write"];
  // A refused write is counted but not recorded: an empty one raises the counter and leaves
  // shellWrites as it was.
  if (!data || len <= 0) return -1;
  s.shellWrites.push_back({shell, std::string(reinterpret_cast<const char*>(data), len)});
  return 0;
}

int32_t vl_shell_resize(int64_t shell, int32_t cols, int32_t rows) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.calls["vl_shell_resize"];
  // Unlike a write, a refused resize is recorded too: 0 by 24 answers -1 and still appears in the
  // list.
  s.shellResizes.push_back({shell, cols, rows});
  return cols > 0 && rows > 0 ? 0 : -1;
}

void vl_shell_eof(int64_t) { count("vl_shell_eof"); }
void vl_shell_close(int64_t shell) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.calls["vl_shell_close"];
  s.shellCloses.push_back(shell);
}

char* vl_forward_open(int64_t conn, const char* host, int32_t port) {
  // Only the host becomes the last text; connection and port reach nothing but the script.
  count("vl_forward_open", str(host).c_str());
  auto f = scripted(&Script::forwardOpen);
  return give(f ? f(conn, str(host), port) : unscripted("vl_forward_open"));
}

void vl_forward_close(int64_t forward) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.calls["vl_forward_close"];
  s.closedForwards.push_back(forward);
}

char* vl_authorized_key(const char* public_key_b64, const char* comment) {
  // The last text is the key alone; the comment is passed to the script only.
  count("vl_authorized_key", str(public_key_b64).c_str());
  auto f = scripted(&Script::authorizedKey);
  return give(f ? f(str(public_key_b64), str(comment)) : unscripted("vl_authorized_key"));
}

char* vl_tailnet_start(const char* config) {
  count("vl_tailnet_start", str(config).c_str());
  auto f = scripted(&Script::tailnetStart);
  return give(f ? f(str(config)) : unscripted("vl_tailnet_start"));
}

char* vl_tailnet_status(void) {
  count("vl_tailnet_status");
  auto f = scripted(&Script::tailnetStatus);
  return give(f ? f() : unscripted("vl_tailnet_status"));
}

void vl_tailnet_stop(void) { count("vl_tailnet_stop"); }

}  // extern "C"

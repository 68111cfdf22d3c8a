// The exported entry points, in export order.
#include "vl_core.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "callbacks.h"
#include "json_reader.h"
#include "registry.h"
#include "reply.h"
#include "vlcore/ops.h"
#include "vlcore/p256.h"
#include "vlcore/version.h"

using vl::cabi::Reply;
using vl::cabi::tables;

namespace {

constexpr int32_t kDefaultExecTimeoutMs = 30000;

// A NULL text from the caller reads as empty, so a NULL config ends as "bad_config" with the
// reader's "empty JSON text" and is never dereferenced.
std::string_view text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

char* fail(std::string_view code, std::string_view error) { return Reply::failure(code, error).release(); }

// No exception may cross the C boundary: anything unexpected (memory running
// out on a huge request, say) becomes a failure of the entry point's own kind.
template <class Fn>
char* guarded(std::string_view code, Fn&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise answer with the
    // library's what() text.
    return fail(code, "out of memory");
  } catch (const std::exception& e) {
    return fail(code, e.what());
  } catch (...) {
    return fail(code, "internal error");
  }
}

// Given for a handle that was never issued as well as for one already removed; the table lookup
// can't tell them apart.
char* noConn() { return fail("no_conn", "connection is closed"); }

}  // namespace

extern "C" {

// Copied to the heap so the caller can give it to vl_free like a reply; static storage must not
// reach std::free.
char* vl_version(void) { return vl::cabi::heapText(vl::kCoreVersion); }

// Matches the malloc in heapText; a NULL text, which release() gives when memory runs out, is a
// no-op for std::free.
void vl_free(char* text) { std::free(text); }

char* vl_host_key(const char* config) {
  return guarded("connect_failed", [&] {
    vl::Config cfg;
    if (auto e = vl::cabi::readConfig(text(config), cfg); !e.empty()) return fail("bad_config", e);
    auto r = vl::fetchHostKey(cfg, {});
    if (!r.ok) return fail("connect_failed", r.error);
    return Reply::success().add("hostKey", r.hostKey).release();
  });
}

char* vl_password_offered(const char* config) {
  return guarded("connect_failed", [&] {
    vl::Config cfg;
    if (auto e = vl::cabi::readConfig(text(config), cfg); !e.empty()) return fail("bad_config", e);
    auto r = vl::passwordOffered(cfg);
    if (!r.ok) return fail("connect_failed", r.error);
    return Reply::success().add("offered", r.offered).release();
  });
}

char* vl_host_key_via(const char* config, vl_sign_cb sign, void* ctx) {
  return guarded("connect_failed", [&] {
    vl::Config cfg;
    if (auto e = vl::cabi::readConfig(text(config), cfg); !e.empty()) return fail("bad_config", e);
    auto r = vl::fetchHostKey(cfg, vl::cabi::makeSigner(sign, ctx));
    if (!r.ok) return fail("connect_failed", r.error);
    return Reply::success().add("hostKey", r.hostKey).release();
  });
}

char* vl_connect(const char* config, vl_sign_cb sign, void* ctx) {
  return guarded("connect_failed", [&] {
    vl::Config cfg;
    if (auto e = vl::cabi::readConfig(text(config), cfg); !e.empty()) return fail("bad_config", e);
    auto r = vl::connect(cfg, vl::cabi::makeSigner(sign, ctx));
    // Stands before the result check so that both the failure and the success return pass through
    // it.
    vl::wipeSecrets(cfg);
    if (!r.conn) {
      // The two host key outcomes get codes of their own and other kinds fall to "connect_failed";
      // the reply carries hostKey in all three cases.
      std::string_view code = r.error.kind == vl::Failure::mismatch  ? "hostkey_mismatch"
                              : r.error.kind == vl::Failure::unknown ? "hostkey_unknown"
                                                                     : "connect_failed";
      return Reply::failure(code, r.error.text).add("hostKey", r.hostKey).release();
    }
    int64_t h = tables().enterConnection(r.conn);
    return Reply::success().add("conn", h).add("hostKey", r.hostKey).release();
  });
}

void vl_conn_close(int64_t conn) {
  try {
    // Removing the entry first means at most one caller gets the pointer: a second close of the
    // same handle finds nothing, and later calls on it answer "no_conn".
    if (auto c = tables().removeConnection(conn)) vl::close(*c);
  } catch (...) {
  }
}

char* vl_exec(int64_t conn, const char* command, const uint8_t* stdin_data, int32_t stdin_len, int32_t timeout_ms) {
  return guarded("exec_failed", [&] {
    // The shared pointer keeps the connection object alive through the command even if another
    // thread runs vl_conn_close and drops the table's entry.
    auto c = tables().connection(conn);
    if (!c) return noConn();
    // Read in place: vl_exec returns only once the engine is done with the caller's bytes.
    std::string_view input;
    // Both tests are needed: a NULL pointer with length 10, or a negative length that size_t would
    // turn huge, leaves the input empty.
    if (stdin_data && stdin_len > 0) input = {reinterpret_cast<const char*>(stdin_data), size_t(stdin_len)};
    auto r = vl::exec(c, text(command), input, timeout_ms > 0 ? timeout_ms : kDefaultExecTimeoutMs);
    if (!r.ok) return fail("exec_failed", r.error);
    return Reply::success()
        .add("stdout", std::move(r.out))
        .add("stderr", std::move(r.err))
        .add("exitCode", r.exitCode)
        .release();
  });
}

char* vl_shell_open(int64_t conn, const char* options, vl_data_cb on_data, vl_closed_cb on_closed, void* ctx) {
  return guarded("shell_failed", [&] {
    auto c = tables().connection(conn);
    if (!c) return noConn();
    vl::ShellOptions opts;
    if (auto e = vl::cabi::readShellOptions(text(options), opts); !e.empty()) return fail("bad_config", e);
    // Taken before the open because the handler needs its id when constructed, and its callbacks
    // may run before openShell returns.
    int64_t h = tables().takeHandle();  // used up even when the open fails
    auto handler = std::make_shared<vl::cabi::cHandler>(h, on_data, on_closed, ctx);
    auto r = vl::openShell(c, opts, handler);
    if (!r.shell) return fail("shell_failed", r.error);
    // A shell that already ended while opening stays out of the table.
    tables().enterShell(h, r.shell, handler->ended);
    // Success is reported even if the shell has already ended; the handle is then missing from the
    // table and a write to it returns -1.
    return Reply::success().add("shell", h).release();
  });
}

int32_t vl_shell_write(int64_t shell, const uint8_t* data, int32_t len) {
  try {
    auto s = tables().shell(shell);
    // A zero length counts as an error here, not as an empty write.
    if (!s || !data || len <= 0) return -1;
    // Copied so the engine never holds the caller's buffer.
    std::vector<uint8_t> bytes(data, data + len);
    return vl::shellWrite(*s, bytes).empty() ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

int32_t vl_shell_resize(int64_t shell, int32_t cols, int32_t rows) {
  try {
    auto s = tables().shell(shell);
    if (!s || cols <= 0 || rows <= 0) return -1;
    return vl::shellResize(*s, cols, rows).empty() ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

void vl_shell_eof(int64_t shell) {
  try {
    if (auto s = tables().shell(shell)) vl::shellCloseInput(*s);
  } catch (...) {
  }
}

void vl_shell_close(int64_t shell) {
  try {
    // Looks the shell up without removing it: the entry goes when HandleTables::endShell records
    // the end, so the handle still resolves until then.
    if (auto s = tables().shell(shell)) vl::shellClose(*s);
  } catch (...) {
  }
}

char* vl_forward_open(int64_t conn, const char* host, int32_t port) {
  return guarded("forward_failed", [&] {
    auto c = tables().connection(conn);
    if (!c) return noConn();
    // The port is passed on unchecked; its range is left to openForward, whose error text becomes
    // the reply.
    auto r = vl::openForward(c, text(host), port);
    if (!r.forward) return fail("forward_failed", r.error);
    // Handles of connections, shells and forwards come from one counter, so a forward's number
    // never equals that of a connection or shell.
    int64_t h = tables().enterForward(r.forward);
    return Reply::success().add("forward", h).add("localPort", int64_t(r.localPort)).release();
  });
}

void vl_forward_close(int64_t forward) {
  try {
    if (auto f = tables().removeForward(forward)) vl::close(*f);
  } catch (...) {
  }
}

char* vl_authorized_key(const char* public_key_b64, const char* comment) {
  return guarded("bad_key", [&] {
    std::string error;
    auto line = vl::authorizedKey(text(public_key_b64), text(comment), error);
    if (!line) return fail("bad_key", error);
    return Reply::success().add("line", std::move(*line)).release();
  });
}

char* vl_tailnet_start(const char* config) {
  return guarded("tailnet_failed", [&] {
    vl::TailnetConfig cfg;
    if (auto e = vl::cabi::readTailnetConfig(text(config), cfg); !e.empty()) return fail("bad_config", e);
    if (auto e = vl::tailnetStart(cfg); !e.empty()) return fail("tailnet_failed", e);
    // No handle is issued: status and stop take no argument, so success is the bare {"ok":true}.
    return Reply::success().release();
  });
}

char* vl_tailnet_status(void) {
  return guarded("tailnet_failed", [&] {
    auto r = vl::tailnetStatus();
    if (!r.ok) return fail("tailnet_failed", r.error);
    return Reply::success().add("status", r.status).release();
  });
}

void vl_tailnet_stop(void) {
  try {
    vl::tailnetStop();
  } catch (...) {
  }
}

}  // extern "C"

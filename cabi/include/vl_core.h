/* The connection core's flat C interface. Every function may be called from any
 * thread. Texts are NUL-terminated UTF-8; a NULL text counts as empty. Every
 * returned text is the caller's and is released with vl_free, exactly once. */
#ifndef VL_CORE_H
#define VL_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Shell output: one call per chunk (1 to 32768 bytes) on a core thread; the
 * bytes are valid only during the call. A call may block: only that shell's
 * output waits meanwhile. */
typedef void (*vl_data_cb)(int64_t shell, const uint8_t* data, int32_t len, void* ctx);
/* A shell's end: exactly once per opened shell, after its last data call. */
typedef void (*vl_closed_cb)(int64_t shell, int32_t code, const char* message, void* ctx);
/* Device-key signing, on the thread that called vl_connect or vl_host_key_via.
 * Writes the raw signature into out (capacity 128) and returns its length. */
typedef int32_t (*vl_sign_cb)(const uint8_t* data, int32_t len, uint8_t* out, int32_t cap, void* ctx);

char* vl_version(void);
void vl_free(char* text);
char* vl_host_key(const char* config);
char* vl_password_offered(const char* config);
char* vl_host_key_via(const char* config, vl_sign_cb sign, void* ctx);
char* vl_connect(const char* config, vl_sign_cb sign, void* ctx);
void vl_conn_close(int64_t conn);
char* vl_exec(int64_t conn, const char* command, const uint8_t* stdin_data, int32_t stdin_len, int32_t timeout_ms);
char* vl_shell_open(int64_t conn, const char* options, vl_data_cb on_data, vl_closed_cb on_closed, void* ctx);
int32_t vl_shell_write(int64_t shell, const uint8_t* data, int32_t len);
int32_t vl_shell_resize(int64_t shell, int32_t cols, int32_t rows);
void vl_shell_eof(int64_t shell);
void vl_shell_close(int64_t shell);
char* vl_forward_open(int64_t conn, const char* host, int32_t port);
void vl_forward_close(int64_t forward);
char* vl_authorized_key(const char* public_key_b64, const char* comment);
char* vl_tailnet_start(const char* config);
char* vl_tailnet_status(void);
void vl_tailnet_stop(void);

#ifdef __cplusplus
}
#endif

#endif /* VL_CORE_H */

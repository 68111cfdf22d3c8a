/* Calls the entry points from many threads at once, the way the app does.
 * Run under ThreadSanitizer; exits 0 when every reply was the expected one.
 * Usage: cabi_threads_driver [threads] */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vl_core.h"

/* the P-256 base point: a valid device key */
static const char* kPoint = "BGsX0fLhLEJH+Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT+NC4v4af5uO5+tKfA+eFivOM1drMV7Oy7ZAaDe/UfU=";

/* Consumes the reply: it is printed if needed and then freed, so callers must not use it
   afterwards. A null reply counts as a failure. */
static int expect(char* reply, const char* want) {
  int ok = reply && strstr(reply, want) != NULL;
  if (!ok) fprintf(stderr, "unexpected reply %s (wanted %s)\n", reply ? reply : "(null)", want);
  vl_free(reply);
  return ok;
}

static int32_t declining_signer(const uint8_t* data, int32_t len, uint8_t* out, int32_t cap, void* ctx) {
  (void)data, (void)len, (void)out, (void)cap, (void)ctx;
  return 0;
}

/* Runs up to 200 rounds of calls. Because &= does not short-circuit, a round with a failure still
   finishes before the loop ends. */
static void* worker(void* arg) {
  long id = (long)arg;
  int ok = 1;
  uint8_t byte = 'x';
  char comment[64];
  for (int i = 0; i < 200 && ok; ++i) {
    /* Gives each thread its own handle numbers, never 0: thread 2 in round 5 uses 2006. No connect
       here succeeds, so none of them names an open connection. */
    int64_t h = (int64_t)(id * 1000 + i + 1);
    char* v = vl_version();
    ok &= v && strcmp(v, "0.1.0") == 0;
    vl_free(v);
    snprintf(comment, sizeof comment, "velmora:t%ld-%d", id, i);
    ok &= expect(vl_authorized_key(kPoint, comment), "\"ok\":true");
    /* Valid base64 but too short: four characters give three bytes, while an uncompressed point
       has 65. */
    ok &= expect(vl_authorized_key("BAAA", NULL), "not a P-256 point");
    ok &= expect(vl_exec(h, "true", NULL, 0, 0), "{\"code\":\"no_conn\",\"error\":\"connection is closed\",\"ok\":false}");
    ok &= expect(vl_shell_open(h, "{}", NULL, NULL, NULL), "no_conn");
    ok &= expect(vl_forward_open(h, "", 80), "no_conn");
    ok &= vl_shell_write(h, &byte, 1) == -1;
    ok &= vl_shell_resize(h, 80, 24) == -1;
    vl_shell_eof(h);
    vl_shell_close(h);
    vl_forward_close(h);
    vl_conn_close(h);
    ok &= expect(vl_connect("{", declining_signer, NULL), "bad_config");
    /* Well-formed settings with an empty host; only the presence of the hostKey member is checked,
       not its values. */
    ok &= expect(vl_connect("{\"host\":\"\",\"user\":\"u\"}", declining_signer, NULL), "\"hostKey\"");
    ok &= expect(vl_host_key("[]"), "bad_config");
    ok &= expect(vl_host_key_via(NULL, NULL, NULL), "bad_config");
    ok &= expect(vl_password_offered("{\"port\":\"22\"}"), "bad_config");
    /* A number where a boolean belongs. As no start in this program succeeds, the status below
       must be ok in every thread. */
    ok &= expect(vl_tailnet_start("{\"ephemeral\":1}"), "bad_config");
    ok &= expect(vl_tailnet_status(), "\"ok\":true");
    vl_tailnet_stop();
  }
  /* Carries the result in the pointer itself: NULL means failure, which main tests after the join. */
  return (void*)(long)ok;
}

int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 8;
  /* Keeps the count within the array below; text that is no number gives 0 and so also falls back
     to 8. */
  if (n < 1 || n > 64) n = 8;
  pthread_t threads[64];
  /* The index travels by value inside the pointer, so no thread reads the changing loop variable. */
  for (long i = 0; i < n; ++i)
    if (pthread_create(&threads[i], NULL, worker, (void*)i) != 0) return 2;
  int ok = 1;
  for (int i = 0; i < n; ++i) {
    void* r = NULL;
    pthread_join(threads[i], &r);
    ok &= r != NULL;
  }
  printf("%d threads: %s\n", n, ok ? "all replies as expected" : "FAILED");
  return ok ? 0 : 1;
}

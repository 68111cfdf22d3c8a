/* Prints the connection core's self-description: its version and the entry
 * points it exports, in export order. */
#include <stdio.h>

#include "vl_core.h"

typedef void (*any_fn)(void);

/* Pairs a function's own name as text with its address, cast to one common type so that differing
   signatures fit one table. The pointers are only tested for null; calling one through any_fn
   would be undefined behaviour. */
#define ENTRY(name) {#name, (any_fn)name}

static const struct {
  const char* name;
  any_fn fn;
} entries[] = {
    ENTRY(vl_version),       ENTRY(vl_free),          ENTRY(vl_host_key),       ENTRY(vl_password_offered),
    ENTRY(vl_host_key_via),  ENTRY(vl_connect),       ENTRY(vl_conn_close),     ENTRY(vl_exec),
    ENTRY(vl_shell_open),    ENTRY(vl_shell_write),   ENTRY(vl_shell_resize),   ENTRY(vl_shell_eof),
    ENTRY(vl_shell_close),   ENTRY(vl_forward_open),  ENTRY(vl_forward_close),  ENTRY(vl_authorized_key),
    ENTRY(vl_tailnet_start), ENTRY(vl_tailnet_status), ENTRY(vl_tailnet_stop),
};

int main(void) {
  char* version = vl_version();
  /* Without a version the program exits with status 1 before printing anything. */
  if (!version) return 1;
  printf("vlcore %s\n", version);
  vl_free(version);
  size_t n = sizeof entries / sizeof entries[0];
  printf("entry points (%zu):\n", n);
  for (size_t i = 0; i < n; ++i)
    if (entries[i].fn) printf("  %s\n", entries[i].name);
  return 0;
}

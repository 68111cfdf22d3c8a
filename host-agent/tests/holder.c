/* Stands in for a running supervisor in tests: started with the argv a
 * supervisor has, it only waits until it is signalled. */
#include <unistd.h>

int main(void) {
  for (;;) pause();
}

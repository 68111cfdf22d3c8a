/* The yardstick for vlhost's start-up: a static C program that prints one line. */
#include <stdio.h>

int main(void) {
  fputs("0.6.1\n", stdout);
  return 0;
}

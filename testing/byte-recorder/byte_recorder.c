/* A terminal program for tests that records exactly the bytes it is typed: it puts its
 * terminal into raw mode (no echo, no line editing, no signals from ^C, no CR/LF
 * translation), creates the file named by its argument once it is raw, then appends every
 * byte it reads to that file, until its input ends. */
#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  struct termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) {
    perror("tcgetattr");
    return 1;
  }
  cfmakeraw(&t);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) {
    perror("tcsetattr");
    return 1;
  }
  const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (out < 0) {
    perror("open");
    return 1;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buf + done, (size_t)(n - done));
      if (w <= 0) return 1;
      done += w;
    }
  }
  close(out);
  return 0;
}

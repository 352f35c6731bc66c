/* The floor of the echo benchmark: the smallest program that echoes over a
 * pseudo-terminal. It opens the terminal named on the command line in raw
 * mode and writes back every byte it reads, until the other side goes away.
 * bench/echo_latency.py builds it and times it next to the door. */
#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: echo_floor TERMINAL\n");
    return 2;
  }
  int fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  struct termios t;
  if (tcgetattr(fd, &t) != 0) {
    perror("tcgetattr");
    return 1;
  }
  cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    perror("tcsetattr");
    return 1;
  }
  char buffer[256];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
      return 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(fd, buffer + done, (size_t)(n - done));
      if (w <= 0)
        return 0;
      done += w;
    }
  }
}

/* The floor of the echo benchmark: a minimal program doing the door's work for
 * each key. It opens the serial terminal named first in raw mode and the console
 * terminal named second, then for each piece of input waits in ppoll on both (as
 * the door waits on its link and its console, with a deadline), reads what came
 * on the serial terminal, and echoes it upper-cased to the serial terminal and to
 * the console, until the serial side goes away. bench/echo_latency.py builds it
 * and times it key by key in turn with the door. */
#define _GNU_SOURCE
#include <ctype.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int write_all(int fd, const char* data, ssize_t n) {
  for (ssize_t done = 0; done < n;) {
    ssize_t w = write(fd, data + done, (size_t)(n - done));
    if (w <= 0)
      return -1;
    done += w;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: echo_floor SERIAL_TERMINAL CONSOLE_TERMINAL\n");
    return 2;
  }
  int fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  int console = open(argv[2], O_RDWR | O_NOCTTY);
  if (console < 0) {
    perror(argv[2]);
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
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {console, POLLIN, 0}};
    const struct timespec deadline = {30, 0};
    if (ppoll(fds, 2, &deadline, NULL) < 0)
      return 1;
    if (fds[1].revents & POLLIN) {
      char discarded[64];
      if (read(console, discarded, sizeof discarded) <= 0)
        fds[1].fd = -1;
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
      return 0;
    for (ssize_t i = 0; i < n; ++i)
      buffer[i] = (char)toupper((unsigned char)buffer[i]);
    if (write_all(fd, buffer, n) != 0 || write_all(console, buffer, n) != 0)
      return 0;
  }
}

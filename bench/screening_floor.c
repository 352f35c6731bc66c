/* The floors of reading a verified-numbers list, for bench/screening_bench.py:
 *
 *   screening_floor line FILE [BYTE]   reads FILE 256 KiB at a time and finds
 *                                      each line end (BYTE, a decimal code; 10,
 *                                      LF, unless told) with memchr, counting
 *                                      them: the least any line-by-line reader
 *                                      does.
 *   screening_floor pass FILE          reads FILE 256 KiB at a time and looks
 *                                      for the Ctrl-Z end-of-file mark only:
 *                                      the least any reader of the list does.
 *
 * Prints the count found. The benchmark builds it with cc -O2 into a temporary
 * directory. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBufferSize = 256 * 1024 };

static char buffer[kBufferSize];

int main(int argc, char** argv) {
  if (argc < 3 || (strcmp(argv[1], "line") != 0 && strcmp(argv[1], "pass") != 0)) {
    fprintf(stderr, "usage: screening_floor line|pass FILE [BYTE]\n");
    return 2;
  }
  const int pass = strcmp(argv[1], "pass") == 0;
  const int wanted = pass ? 26 : argc > 3 ? atoi(argv[3]) : '\n';
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "screening_floor: %s: %s\n", argv[2], strerror(errno));
    return 2;
  }
  long found = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      fprintf(stderr, "screening_floor: %s: %s\n", argv[2], strerror(errno));
      return 2;
    }
    if (got == 0)
      break;
    const char* p = buffer;
    const char* const end = buffer + got;
    if (pass) {
      /* The mark ends the list: nothing after it is read. */
      if (memchr(p, wanted, (size_t)got) != NULL) {
        found = 1;
        break;
      }
      continue;
    }
    while ((p = memchr(p, wanted, (size_t)(end - p))) != NULL) {
      ++found;
      ++p;
    }
  }
  close(fd);
  printf("%ld\n", found);
  return 0;
}

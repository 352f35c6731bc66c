/* An allocation counter to preload into a program: counts every call of the
 * C allocator (malloc, calloc, realloc, the aligned forms; operator new comes
 * through malloc) and every read(2), and at the program's exit writes
 * "allocations N reads M" to the file named by ALLOC_COUNT_FILE.
 * bench/answer_flood.py builds it with cc -shared into a temporary directory
 * and sets LD_PRELOAD for the door. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static atomic_long allocations;
static atomic_long reads;

void* malloc(size_t size) {
  atomic_fetch_add(&allocations, 1);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  atomic_fetch_add(&allocations, 1);
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  atomic_fetch_add(&allocations, 1);
  return __libc_realloc(block, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  atomic_fetch_add(&allocations, 1);
  return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
  atomic_fetch_add(&allocations, 1);
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  atomic_fetch_add(&allocations, 1);
  void* block = __libc_memalign(alignment, size);
  if (block == NULL)
    return 12; /* ENOMEM */
  *out = block;
  return 0;
}

ssize_t read(int fd, void* buffer, size_t count) {
  atomic_fetch_add(&reads, 1);
  return syscall(SYS_read, fd, buffer, count);
}

__attribute__((destructor)) static void report(void) {
  const char* path = getenv("ALLOC_COUNT_FILE");
  if (path == NULL)
    return;
  char text[96];
  const int n = snprintf(text, sizeof text, "allocations %ld reads %ld\n",
                         atomic_load(&allocations), atomic_load(&reads));
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  if (n > 0 && write(fd, text, (size_t)n) < 0) {
    /* nothing to tell: the benchmark reports the missing figures */
  }
  close(fd);
}

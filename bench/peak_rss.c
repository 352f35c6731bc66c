/* Runs a command and prints its peak resident memory on standard error
 * ("peak-rss-kib N", the kernel's ru_maxrss of the child), exiting with the
 * command's status. The benchmarks start programs from Python; a child started
 * by a large process is charged the parent's high-water mark from before the
 * exec, so the command is started from this small program instead.
 * bench/screening_bench.py builds it with cc into a temporary directory. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: peak_rss COMMAND [ARGUMENT ...]\n");
    return 2;
  }
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  fprintf(stderr, "peak-rss-kib %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* Times two commands against each other, interleaved: A B A B ..., each
 * run started with posix_spawn and reaped with waitpid, its wall time taken
 * with CLOCK_MONOTONIC around the two calls. Interleaving makes both
 * commands see the same machine: a noisy neighbour or a frequency change
 * hits both, not one block of runs. The standard output of the commands
 * goes to /dev/null; a command that fails stops the run.
 *
 *   spawn_pairs PAIRS WARMUP A... -- B...
 *
 * Prints one line of six numbers, in microseconds: the medians of A and of
 * B, then the first and third quartiles of A and those of B.
 * bench/startup.sh compiles and runs it.
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static posix_spawn_file_actions_t to_null;

/* One run of `argv`: its wall time in microseconds. Exits on failure. */
static double run_once(char* const argv[]) {
  struct timespec begin;
  struct timespec end;
  pid_t pid;
  int status;
  int error;
  clock_gettime(CLOCK_MONOTONIC, &begin);
  error = posix_spawn(&pid, argv[0], &to_null, NULL, argv, environ);
  if (error != 0) {
    fprintf(stderr, "spawn_pairs: cannot start %s: %s\n", argv[0], strerror(error));
    exit(1);
  }
  if (waitpid(pid, &status, 0) != pid) {
    perror("spawn_pairs: waitpid");
    exit(1);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "spawn_pairs: %s failed (wait status %d)\n", argv[0], status);
    exit(1);
  }
  return (double)(end.tv_sec - begin.tv_sec) * 1e6 + (double)(end.tv_nsec - begin.tv_nsec) / 1e3;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

/* The q-quantile of the sorted `values` (nearest rank). */
static double quantile(const double* values, size_t count, double q) {
  size_t rank = (size_t)(q * (double)(count - 1) + 0.5);
  return values[rank];
}

int main(int argc, char** argv) {
  long pairs;
  long warmup;
  int split = 0;
  char** a;
  char** b;
  double* times_a;
  double* times_b;
  long i;
  if (argc >= 6) {
    for (int k = 3; k < argc; ++k) {
      if (strcmp(argv[k], "--") == 0) {
        split = k;
        break;
      }
    }
  }
  pairs = argc >= 3 ? strtol(argv[1], NULL, 10) : 0;
  warmup = argc >= 3 ? strtol(argv[2], NULL, 10) : -1;
  if (split <= 3 || split == argc - 1 || pairs < 1 || warmup < 0) {
    fprintf(stderr, "usage: spawn_pairs PAIRS WARMUP A... -- B...\n");
    return 2;
  }
  argv[split] = NULL;
  a = argv + 3;
  b = argv + split + 1;
  posix_spawn_file_actions_init(&to_null);
  posix_spawn_file_actions_addopen(&to_null, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  times_a = calloc((size_t)pairs, sizeof *times_a);
  times_b = calloc((size_t)pairs, sizeof *times_b);
  if (times_a == NULL || times_b == NULL) {
    perror("spawn_pairs");
    return 1;
  }
  for (i = 0; i < warmup; ++i) {
    run_once(a);
    run_once(b);
  }
  for (i = 0; i < pairs; ++i) {
    times_a[i] = run_once(a);
    times_b[i] = run_once(b);
  }
  qsort(times_a, (size_t)pairs, sizeof *times_a, compare);
  qsort(times_b, (size_t)pairs, sizeof *times_b, compare);
  printf("%.1f %.1f %.1f %.1f %.1f %.1f\n", quantile(times_a, (size_t)pairs, 0.5),
         quantile(times_b, (size_t)pairs, 0.5), quantile(times_a, (size_t)pairs, 0.25),
         quantile(times_a, (size_t)pairs, 0.75), quantile(times_b, (size_t)pairs, 0.25),
         quantile(times_b, (size_t)pairs, 0.75));
  free(times_a);
  free(times_b);
  posix_spawn_file_actions_destroy(&to_null);
  return 0;
}

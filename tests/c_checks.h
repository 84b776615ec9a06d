/* What the C tests of libprodtag-stamp share: the folder of their files,
 * a file's path in it, and CHECK, which counts and prints a failure and
 * goes on. Included once by each test program. */
#ifndef PRODTAG_TESTS_C_CHECKS_H
#define PRODTAG_TESTS_C_CHECKS_H

#include <stdio.h>

static char folder[4096];
static int failures;

#define CHECK(what, ...)          \
  do {                            \
    if (!(what)) {                \
      failures++;                 \
      printf("FAIL %s: ", #what); \
      printf(__VA_ARGS__);        \
      printf("\n");               \
    }                             \
  } while (0)

/* NAME's path in the folder, in a buffer of the calling thread's own. */
static char *path_of(const char *name) {
  static __thread char path[4200];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  return path;
}

#endif

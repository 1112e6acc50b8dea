/*
 * c_expect.h: checks for the test hosts written in C (C89 and later, and
 * C++): each failed check prints "FILE:LINE: what: have X, want Y" and is
 * counted in `failures`, so a host runs every check and exits 1 at the end.
 */
#ifndef DIB_TEST_C_EXPECT_H
#define DIB_TEST_C_EXPECT_H

#include <stdio.h>

static int failures = 0;

static void Check(int ok,
                  const char* file,
                  int line,
                  const char* what,
                  long have,
                  long want) {
  if (ok)
    return;
  ++failures;
  fprintf(stderr, "%s:%d: %s: have %ld, want %ld\n", file, line, what, have,
          want);
}
/* Each side is evaluated once: a call under test runs once. */
static void CheckEq(long have,
                    long want,
                    const char* file,
                    int line,
                    const char* what) {
  Check(have == want, file, line, what, have, want);
}
#define EXPECT_EQ(have, want, what) \
  CheckEq((long)(have), (long)(want), __FILE__, __LINE__, what)
#define EXPECT_TRUE(cond, what) \
  Check((cond) ? 1 : 0, __FILE__, __LINE__, what, 0, 1)

#endif /* DIB_TEST_C_EXPECT_H */

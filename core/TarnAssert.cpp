// The engine's invariant check: one write of the whole line, then abort.
#include "core/TarnAssert.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

void Tarn_assertFailed(const char *unit, const char *function, const char *text) {
  char line[512];
  size_t n = 0;
  const char *parts[] = {unit, ": ", function, ": check failed: ", text, "\n"};
  for (const char *p : parts) {
    size_t l = strlen(p);
    if (l > sizeof line - n) l = sizeof line - n;
    memcpy(line + n, p, l);
    n += l;
  }
  ssize_t w = write(STDERR_FILENO, line, n);
  (void)w;
  abort();
}

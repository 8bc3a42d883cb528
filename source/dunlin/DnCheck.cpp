#include "source/dunlin/DnCheck.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<DnStopHook> sStopHook{nullptr};

// Fixed-capacity line assembled on the stack; over-long pieces are cut.
struct Line {
  char text[512];  // the diagnostic, not NUL-terminated
  size_t used;     // bytes of text filled
};

void append(Line *line, const char *piece) {
  if (piece == nullptr) piece = "?";
  size_t n = strlen(piece);
  size_t room = sizeof(line->text) - 1 - line->used;  // keep one byte for the newline
  if (n > room) n = room;
  memcpy(line->text + line->used, piece, n);
  line->used += n;
}

// Writes the whole line to stderr with write(2), retrying on interruption
// and short writes, then stops the program.
[[noreturn]] void emitAndAbort(Line *line) {
  line->text[line->used++] = '\n';
  size_t done = 0;
  while (done < line->used) {
    ssize_t w = write(STDERR_FILENO, line->text + done, line->used - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (DnStopHook hook = sStopHook.load(std::memory_order_acquire)) hook();
  abort();
}

}  // namespace

void dn_setStopHook(DnStopHook hook) {
  sStopHook.store(hook, std::memory_order_release);
}

void dn_checkFailed(const char *unit, const char *function, const char *text) {
  Line line;
  line.used = 0;
  append(&line, unit);
  append(&line, ": ");
  append(&line, function);
  append(&line, ": check failed: ");
  append(&line, text);
  emitAndAbort(&line);
}

void dn_fatal(const char *unit, const char *function, const char *what) {
  Line line;
  line.used = 0;
  append(&line, unit);
  append(&line, ": ");
  append(&line, function);
  append(&line, ": ");
  append(&line, what);
  emitAndAbort(&line);
}

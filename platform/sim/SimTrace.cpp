// Trace of the simulated cape: JSON lines, one at a time.
#include "platform/sim/SimTrace.h"

#include <cstdarg>
#include <mutex>

namespace simcape {

namespace {

std::mutex gTraceLock;   // one line at a time; guards gTrace
FILE *gTrace = nullptr;  // JSON-lines trace, null when off

}  // namespace

void trace_setFile(FILE *f) {
  std::lock_guard<std::mutex> g(gTraceLock);
  if (gTrace) fclose(gTrace);
  gTrace = f;
}

void trace_close() {
  trace_setFile(nullptr);
}

bool tracing() {
  std::lock_guard<std::mutex> g(gTraceLock);
  return gTrace != nullptr;
}

void traceLine(const char *fmt, ...) {
  std::lock_guard<std::mutex> g(gTraceLock);
  if (!gTrace) return;
  fputc('{', gTrace);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(gTrace, fmt, ap);
  va_end(ap);
  fputs("}\n", gTrace);
  fflush(gTrace);
}

std::string jsonBytes(const void *data, size_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    unsigned char ch = p[i];
    if (ch == '"' || ch == '\\') {
      s += '\\';
      s += static_cast<char>(ch);
    } else if (ch == '\n') {
      s += "\\n";
    } else if (ch < 0x20 || ch >= 0x7F) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", ch);
      s += buf;
    } else {
      s += static_cast<char>(ch);
    }
  }
  return s;
}

}  // namespace simcape

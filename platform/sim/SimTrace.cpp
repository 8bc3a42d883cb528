// Trace of the simulated cape: JSON lines, one at a time.
#include "platform/sim/SimTrace.h"

#include <cerrno>
#include <cstdarg>
#include <mutex>

namespace simcape {

namespace {

std::mutex gTraceLock;   // one line at a time; guards gTrace
FILE *gTrace = nullptr;  // JSON-lines trace, null when off
int gTraceError = 0;     // errno of the first failed write or close, 0 = none
std::string gTracePath;  // the trace file's path, for messages

// Closes the trace file; a close that fails counts as a failed write.
void closeLocked() {
  if (gTrace && fclose(gTrace) != 0 && gTraceError == 0) gTraceError = errno ? errno : EIO;
  gTrace = nullptr;
}

}  // namespace

void trace_setFile(FILE *f) {
  std::lock_guard<std::mutex> g(gTraceLock);
  closeLocked();
  gTrace = f;
  gTraceError = 0;
  gTracePath.clear();
}

void trace_setPath(const std::string &path) {
  std::lock_guard<std::mutex> g(gTraceLock);
  gTracePath = path;
}

bool trace_failed(int *error, std::string *path) {
  std::lock_guard<std::mutex> g(gTraceLock);
  *error = gTraceError;
  *path = gTracePath;
  return gTraceError != 0;
}

void trace_close() {
  std::lock_guard<std::mutex> g(gTraceLock);
  closeLocked();
}

bool tracing() {
  std::lock_guard<std::mutex> g(gTraceLock);
  return gTrace != nullptr;
}

void traceLine(const char *fmt, ...) {
  std::lock_guard<std::mutex> g(gTraceLock);
  if (!gTrace) return;
  errno = 0;
  bool ok = fputc('{', gTrace) != EOF;
  va_list ap;
  va_start(ap, fmt);
  ok = vfprintf(gTrace, fmt, ap) >= 0 && ok;
  va_end(ap);
  ok = fputs("}\n", gTrace) != EOF && ok;
  ok = fflush(gTrace) == 0 && ok;
  if (!ok && gTraceError == 0) gTraceError = errno ? errno : EIO;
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

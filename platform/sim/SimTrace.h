// Trace of the simulated cape: one JSON object per line for every hardware
// interaction, written when TARN_SIM_TRACE names a file. Any thread; each
// line is written whole under the trace's own lock.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace simcape {

// Makes `f` the trace file (closing the previous one); null turns tracing off.
void trace_setFile(FILE *f);
// Closes the trace file, if any.
void trace_close();
// Remembers the trace file's path for the message of a failed write.
void trace_setPath(const std::string &path);
// True when a line could not be written (or the file not closed) since the
// trace was set; *error is the system's reason and *path the file's.
bool trace_failed(int *error, std::string *path);
bool tracing();
// Writes one trace line (the text between the braces) when tracing is on.
void traceLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// JSON string body for arbitrary bytes (NUL as \u0000).
std::string jsonBytes(const void *data, size_t n);

}  // namespace simcape

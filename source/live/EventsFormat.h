// The events format: one outside message per line, "FRAME RECEIVER ARG...",
// written by tarn --events-log as each message is applied and read by
// wex-render --events (docs/events-format.md).
#pragma once

#include <cstdint>
#include <string>

#include "source/live/LiveEvent.h"

// The line for e applied at `frame`, with its newline; receiver names come
// from the null-terminated list. Not real-time safe (allocates); any thread.
std::string live_formatEvent(const LiveEvent *e, uint64_t frame, const char *const *receivers);

// Parses one line (without its newline). Returns 1 with *frame and *e set,
// 0 for a blank or comment line, or -1 with a message in *error. Any thread.
int live_parseEvent(const std::string &line, const char *const *receivers, uint64_t *frame,
                    LiveEvent *e, std::string *error);

// The index of `name` in the null-terminated list, or -1. Any thread.
int live_findReceiver(const char *const *receivers, const char *name, size_t length);

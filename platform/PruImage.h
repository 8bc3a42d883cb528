// The firmware image check both PRU driver back ends make: the file must be
// a regular file (opened without blocking, so a FIFO cannot hold up the
// start), not empty, whole little-endian 32-bit words, and no larger than
// the instruction RAM. A refusal prints one line on stderr, "PRU driver:
// FILE: REASON: SYSTEM REASON", the same on both back ends, FILE with the
// working folder in front of a relative name. Not real-time safe; the audio
// task or the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/PrussDriver.h"

// Reads the image `filename` (relative to the working directory) into
// `image`, which has room for PRUSS_IRAM_BYTES. 0 with its length in
// *bytes, or -1 with errno set after the line on stderr; *reason (when not
// null) then names the check that failed, or is null for a system error.
int pru_readImage(const char *filename, uint8_t *image, size_t *bytes,
                  const char **reason = nullptr);
// The driver's refusal line for `what` with errno value `e`; returns -1
// with errno set to `e`.
int pru_driverFail(const char *what, int e);

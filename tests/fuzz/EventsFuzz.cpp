// Fuzz target: any line through the events-format reader; what it accepts
// is written back by the writer and read again to the same message.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "source/live/EventsFormat.h"

namespace {

const char *const kReceivers[] = {"gate", "freq", "mode", nullptr};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string line(reinterpret_cast<const char *>(data), size);
  // The reader is given a single line, so input with a line break in it is passed over.
  if (line.find('\n') != std::string::npos) return 0;
  uint64_t frame = 0;
  LiveEvent e;
  std::string error;
  const int got = live_parseEvent(line, kReceivers, &frame, &e, &error);
  check(got >= -1 && got <= 1);
  if (got < 0) check(!error.empty());
  if (got != 1) return 0;
  std::string again = live_formatEvent(&e, frame, kReceivers);
  // The written line ends with a newline, which comes off before the line is read again.
  again.pop_back();
  uint64_t frame2 = 0;
  LiveEvent e2;
  check(live_parseEvent(again, kReceivers, &frame2, &e2, &error) == 1);
  // The argument counts must agree before the loop, which indexes e2 up to e.numArgs.
  check(frame2 == frame && e2.receiver == e.receiver && e2.numArgs == e.numArgs);
  for (int i = 0; i < e.numArgs; i++) {
    check(e2.types[i] == e.types[i]);
    if (e.types[i] == kLiveSymbol) {
      check(std::strcmp(live_symbol(&e, i), live_symbol(&e2, i)) == 0);
    } else {
      // Comparing the bytes catches a -0 that comes back as 0, which == would let pass. A NaN's
      // bits may change on the way through text, so there it is enough that both values are NaN.
      check(std::memcmp(&e.values[i], &e2.values[i], sizeof(float)) == 0 ||
            (e.values[i] != e.values[i] && e2.values[i] != e2.values[i]));
    }
  }
  return 0;
}

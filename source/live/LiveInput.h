// The outside thread of tarn: receives OSC over UDP and reads a raw MIDI
// device, hands each message for a receiver to the audio task through the
// hand-over ring, reports what it refuses (once per address and reason,
// on standard error), and writes the events log from what the audio task
// applied. It runs on ordinary scheduling; nothing here is real-time safe.
#pragma once

#include <string>

#include "source/live/LiveDelivery.h"

typedef struct LiveSettings {
  int oscPort;             // UDP port, 0 for one the system chooses, -1 for no OSC
  const char *oscHost;     // numeric address to bind OSC to
  const char *midiDevice;  // raw MIDI device, or null
  const char *eventsLog;   // events log path, or null
} LiveSettings;

// Whether any outside input or log is asked for.
inline bool live_wanted(const LiveSettings *s) {
  return s->oscPort >= 0 || s->midiDevice != nullptr || s->eventsLog != nullptr;
}

// Opens the socket, the device and the log and sets up the hand-over for
// the patch's receivers (gLiveHandOver). Prints "OSC: listening on HOST:PORT"
// on standard output. Returns 0, or 1 with a one-line reason in *error.
// Main thread, before the audio task starts.
int live_open(const LiveSettings *s, const char *const *receivers, std::string *error);
// The UDP port OSC listens on, -1 when OSC is off. Main thread, after live_open.
int live_oscPort();
// Starts the outside thread. Returns 0, or 1 with the reason. Main thread.
int live_start(std::string *error);
// Stops the thread once the audio task has been joined, writes what is left
// to the events log and closes everything; prints the run's counts on
// standard error when OSC or MIDI was on. Returns 0, or 1 when the events log could
// not be written in full. Main thread.
int live_stop();
